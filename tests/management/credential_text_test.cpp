#include "management/credential_text.h"
#include "management/secret_filter.h"

#include <gtest/gtest.h>

namespace {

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
    for (const auto text : {"a\rb"sv, "a\nb"sv, "\r\n"sv, "a\0b"sv, "end\n"sv}) {
        EXPECT_TRUE(management::holdsLineBreakOrZero(text));
    }
    for (const char* text : {"", "plain", "tab\there", "caf\xC3\xA9"}) {
        EXPECT_FALSE(management::holdsLineBreakOrZero(text));
    }
}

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::hideSecrets(c.text, c.secrets), c.shown) << c.text;
    }
}

}  // namespace
