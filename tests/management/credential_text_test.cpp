// Escaping, line-break checks, the parameter limit and masking of credentials.
#include "management/credential_text.h"

#include <gtest/gtest.h>

#include "management/secret_filter.h"

namespace {

// Each backslash is doubled and each quote gets a backslash in front. Doing the quotes first would
// go wrong, since the backslash added for a quote would then be doubled itself. For example, x,
// two backslashes, two quotes, y (6 bytes) becomes 10 bytes, and the e-acute's two bytes pass
// through unchanged.
TEST(CredentialTextTest, EscapesBackslashesThenQuotes) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"alice", "alice"},
        {"", ""},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\\\"", "\\\\\\\""},
        {"x\\\\\"\"y", "x\\\\\\\\\\\"\\\"y"},
        {"caf\xC3\xA9 \"", "caf\xC3\xA9 \\\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::escapeForManagement(c.text), c.escaped) << c.text;
    }
}

TEST(CredentialTextTest, LineBreaksAndZeroBytesAreFound) {
    using namespace std::string_view_literals;
    // The sv literals carry their length, so the case with a zero byte keeps all three bytes. As a
    // plain const char* it would end after the "a".
    for (const auto text : {"a\rb"sv, "a\nb"sv, "\r\n"sv, "a\0b"sv, "end\n"sv}) {
        EXPECT_TRUE(management::holdsLineBreakOrZero(text));
    }
    // A tab is a control character but ends no line, so it is allowed, and so are bytes above
    // 0x7F.
    for (const char* text : {"", "plain", "tab\there", "caf\xC3\xA9"}) {
        EXPECT_FALSE(management::holdsLineBreakOrZero(text));
    }
}

// Escaped and in ISO Latin-1 bytes: a quote or backslash counts twice, an e-acute (two
// UTF-8 bytes) once, a character outside ISO Latin-1 by its UTF-8 bytes.
TEST(CredentialTextTest, FitsOneManagementParameterUpTo255EscapedBytes) {
    const std::string eAcute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    // std::string(n, c) can repeat only a single char, so the multi-byte characters need this
    // helper.
    auto repeated = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    // The pairs sit on both sides of 255. 127 quotes count 254 and the "x" makes 255, while 128
    // quotes count 256. 255 e-acutes are 510 bytes here but count 255, and 85 euro signs count 3
    // each, 255 again, so one more of either is too much.
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {"", true},
        {std::string(255, 'u'), true},
        {std::string(256, 'u'), false},
        {std::string(127, '"') + "x", true},
        {std::string(128, '"'), false},
        {std::string(127, '\\') + "x", true},
        {std::string(128, '\\'), false},
        {repeated(eAcute, 255), true},
        {repeated(eAcute, 256), false},
        {repeated(euro, 85), true},
        {repeated(euro, 86), false},
        {std::string(1000, 'A') + "signal SIGTERM #", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::fitsOneManagementParameter(c.text), c.fits)
            << c.text.size() << " bytes: " << c.text;
    }
}

// Secrets are masked longest first because a short one may lie inside a longer one: with "bcd"
// masked first, "abcdef" would no longer be found and its other letters would show. A mask has
// eight stars for the secrets of up to six characters here, so it does not tell their length, and
// twelve for the twelve-character one. The empty secret matches nothing.
TEST(SecretFilterTest, MasksEveryOccurrenceLongestFirst) {
    const struct {
        const char* text;
        std::vector<std::string_view> secrets;
        const char* shown;
    } cases[] = {
        {"pw is Pw9xQ, again Pw9xQ", {"Pw9xQ"}, "pw is ********, again ********"},
        {"abcdef and bcd", {"bcd", "abcdef"}, "******** and ********"},
        {"nothing here", {"secret", ""}, "nothing here"},
        {"", {"x"}, ""},
        {"aaaa", {"aa"}, "****************"},
        {"twelve: 0123456789ab.", {"0123456789ab"}, "twelve: ************."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::hideSecrets(c.text, c.secrets), c.shown) << c.text;
    }
}

}  // namespace
