// What a log line shows of any text: every character that could break, forge or disguise it
// escaped, everything else as it is.
#include "platform/log_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LogTextTest, EscapesEveryControlCharacter) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text, caf\xc3\xa9 and \xe2\x82\xac", "plain text, caf\xc3\xa9 and \xe2\x82\xac"},
        {"line\nWe have cmdline=[forged]", "line\\u{000A}We have cmdline=[forged]"},
        {"cr\r tab\t esc\x1b[2J del\x7f", "cr\\u{000D} tab\\u{0009} esc\\u{001B}[2J del\\u{007F}"},
        {std::string("zero\0byte", 9), "zero\\u{0000}byte"},
        {"back\\slash \\u{000A}", "back\\\\slash \\\\u{000A}"},
        // C1, as UTF-8 and as raw bytes that are not UTF-8.
        {"next\xc2\x85line \xc2\x9b", "next\\u{0085}line \\u{009B}"},
        {"raw \x85 and \x9b", "raw \\x85 and \\x9B"},
        {"\xc3\xa9\xe9\xff\xc0\xaf\xed\xa0\x80", "\xc3\xa9\\xE9\\xFF\\xC0\\xAF\\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        // Unicode's line and paragraph separators and format controls.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u{2028}b\\u{2029}c"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae", "\\u{200E}\\u{200F}\\u{202A}\\u{202E}"},
        {"\xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8b \xef\xbb\xbf \xc2\xad",
         "\\u{2066}x\\u{2069} \\u{200B} \\u{FEFF} \\u{00AD}"},
        {"tag \xf3\xa0\x80\x81", "tag \\u{E0001}"},
        // Neighbours of the escaped ranges stay as they are.
        {"\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xc2\xa0 \xf0\x9f\x94\x92",
         "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xc2\xa0 \xf0\x9f\x94\x92"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapedForLog(c.text), c.shown) << c.text;
        // The log takes a line that needs no escaping as it is.
        if (c.shown != c.text) {
            EXPECT_TRUE(needsEscapingForLog(c.text)) << c.text;
        }
    }
    EXPECT_FALSE(needsEscapingForLog("request read: 7 bytes"));
}

}  // namespace
}  // namespace platform
