// CONNECT fields found between their markers, missing ones kept, the password never logged.
#include "control/request_fields.h"

#include <gtest/gtest.h>

#include "control/text_search.h"
#include "support/captured_log.h"

namespace control {

// Checks in two layers how a CONNECT's fields are cut out of its text. The first gives
// rangeBetweenString a text, two optional markers, search options and an optional range, and
// compares the stretch it returns. The second sends whole request lines through parseRequest and
// then parseRequestFields, which lays the fields over kept_ and reports whether the set was
// complete. The fixture holds kept_ and the captured log across calls, so a test can send several
// requests in a row and see what an earlier one left behind.
void PrintTo(const TextRange& range, std::ostream* out) {
    *out << "{" << range.location << ", " << range.length << "}";
}

namespace {

// Stands as the location of a range that was not found; the cases pair it with length 0, while an
// empty value that was found has a real location, as {4, 0} in "key=~~".
constexpr std::uint64_t kNone = kNotFound;

struct RangeCase {
    const char* name;
    std::string text;
    // An absent start marker begins the stretch at the range's first byte, and an absent end
    // marker runs it to the range's end.
    std::optional<std::string_view> start;
    std::optional<std::string_view> end;
    SearchOptions options;
    std::optional<TextRange> range;  // whole text when absent
    TextRange expected;
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class RangeBetweenStringTest : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeBetweenStringTest, FindsTheStretchBetweenTheMarkers) {
    const RangeCase& c = GetParam();
    // Without a range the shorter overload is called, so the cases also cover its default of
    // searching the whole text.
    const TextRange found = c.range ? rangeBetweenString(c.text, c.start, c.end, c.options, *c.range)
                                    : rangeBetweenString(c.text, c.start, c.end, c.options);
    EXPECT_EQ(found, c.expected);
}

// Locations count from the start of the text, not of the range: in "a=1~~a=2~~" with range {3, 7}
// the marker is met at 5, so the value is {7, 1}. Searching backwards takes the last "a=" instead
// of the first, and with no end marker its value "2~~" is {7, 3}. A range reaching past the text,
// such as {2, 9} in "abc", finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBetweenStringTest,
    testing::Values(
        RangeCase{"plain", "a<x>b", "<", ">", 0, {}, {2, 1}},
        RangeCase{"first_start_and_first_end_after_it", "<1><2>", "<", ">", 0, {}, {1, 1}},
        RangeCase{"empty_value", "key=~~", "key=", "~~", 0, {}, {4, 0}},
        RangeCase{"start_missing", "abc", "x", "c", 0, {}, {kNone, 0}},
        RangeCase{"end_missing_after_start", "a=b", "a=", "~~", 0, {}, {kNone, 0}},
        RangeCase{"end_before_start_is_not_seen", "~~a=b", "a=", "~~", 0, {}, {kNone, 0}},
        RangeCase{"absent_end_runs_to_range_end", "a=bcd", "a=", std::nullopt, 0, {}, {2, 3}},
        RangeCase{"absent_start_begins_at_range", "abc~~d", std::nullopt, "~~", 0, TextRange{1, 5}, {1, 2}},
        RangeCase{
            "both_absent_is_the_range", "abcdef", std::nullopt, std::nullopt, 0, TextRange{2, 3}, {2, 3}},
        RangeCase{"case_sensitive_by_default", "A=b~~", "a=", "~~", 0, {}, {kNone, 0}},
        RangeCase{"case_insensitive_option", "A=b~~", "a=", "~~", kCaseInsensitiveSearch, {}, {2, 1}},
        RangeCase{"backwards_option_takes_last_start",
                  "a=1~~a=2~~",
                  "a=",
                  std::nullopt,
                  kBackwardsSearch,
                  {},
                  {7, 3}},
        RangeCase{"search_limited_to_range", "a=1~~a=2~~", "a=", "~~", 0, TextRange{3, 7}, {7, 1}},
        RangeCase{"range_outside_text", "abc", "a", "c", 0, TextRange{2, 9}, {kNone, 0}}),
    [](const testing::TestParamInfo<RangeCase>& caseInfo) { return std::string(caseInfo.param.name); });

class ParseRequestFieldsTest : public testing::Test {
protected:
    // The fields of the request line, as the parser took them, laid over kept_.
    bool parseFieldsOf(std::string_view line) {
        return parseRequestFields(parseRequest(line).fields, kept_, log_);
    }

    // GoogleTest builds a new fixture for each test, so values carry over between calls within one
    // test but not from one test to the next.
    RequestFields kept_;
    testsupport::CapturedLog log_;
};

struct FieldsCase {
    const char* name;
    std::string request;
    bool complete;
    // Absent means nothing was stored, which differs from an empty string: "logonname=~~" stores
    // "".
    std::optional<std::string> username, password, cmdline;
};

void PrintTo(const FieldsCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from the fixture.
class ParseRequestFieldsTableTest : public ParseRequestFieldsTest,
                                    public testing::WithParamInterface<FieldsCase> {};

TEST_P(ParseRequestFieldsTableTest, StoresTheFieldsItFinds) {
    const FieldsCase& c = GetParam();
    EXPECT_EQ(parseFieldsOf(c.request), c.complete);
    EXPECT_EQ(kept_.username, c.username);
    EXPECT_EQ(kept_.password, c.password);
    EXPECT_EQ(kept_.cmdline, c.cmdline);
}

// A value ends at the first double tilde after its marker, so "a~~b" is read as "a", and in
// "ab~~~~~pass=" the value is "ab" although five tildes follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequestFieldsTableTest,
    testing::Values(
        FieldsCase{"usual_order", "CONNECT~~~~logonname=bob~~~~~pass=pw~~~~comdline=--verb 3~~\n", true,
                   "bob", "pw", "--verb 3"},
        FieldsCase{"other_order", "CONNECT~~~~comdline=x~~~~pass=p~~~~logonname=u~~\n", true, "u", "p", "x"},
        FieldsCase{"empty_values", "CONNECT~~~~logonname=~~~~pass=~~~~comdline=~~\n", true, "", "", ""},
        FieldsCase{"value_cut_at_double_tilde", "CONNECT~~~~logonname=a~~b~~~~pass=p~~~~comdline=c~~", true,
                   "a", "p", "c"},
        FieldsCase{"value_ending_in_tilde_loses_it", "CONNECT~~~~logonname=ab~~~~~pass=p~~~~comdline=c~~",
                   true, "ab", "p", "c"},
        FieldsCase{"marker_in_other_case_not_found", "CONNECT~~~~LOGONNAME=u~~~~pass=p~~~~comdline=c~~",
                   false, std::nullopt, std::nullopt, std::nullopt},
        FieldsCase{"no_fields", "CONNECT\n", false, std::nullopt, std::nullopt, std::nullopt},
        FieldsCase{"password_without_end_marker", "CONNECT~~~~logonname=u~~~~pass=p\n", false, "u",
                   std::nullopt, std::nullopt},
        FieldsCase{"no_command_line_field", "CONNECT~~~~logonname=u~~~~pass=p~~\n", false, "u", "p",
                   std::nullopt}),
    [](const testing::TestParamInfo<FieldsCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ParseRequestFieldsTest, MissingFieldsKeepTheEarlierValues) {
    ASSERT_TRUE(parseFieldsOf("CONNECT~~~~logonname=u1~~~~pass=p1~~~~comdline=head1~~\n"));
    // With no command line the result is false, yet the name and password found before the gap
    // still replace the earlier ones.
    EXPECT_FALSE(parseFieldsOf("CONNECT~~~~logonname=u2~~~~pass=p2~~\n"));
    EXPECT_EQ(kept_.username, "u2");
    EXPECT_EQ(kept_.password, "p2");
    EXPECT_EQ(kept_.cmdline, "head1");

    // A missing user name stops the reading before the later fields, so p3 and head3 are dropped
    // though both are well formed.
    EXPECT_FALSE(parseFieldsOf("CONNECT~~~~pass=p3~~~~comdline=head3~~\n"));
    EXPECT_EQ(kept_.username, "u2");
    EXPECT_EQ(kept_.password, "p2");
    EXPECT_EQ(kept_.cmdline, "head1");
}

TEST_F(ParseRequestFieldsTest, LogsNameAndHeadButNeverThePassword) {
    parseFieldsOf("CONNECT~~~~logonname=alice~~~~pass=s3cr3t-value~~~~comdline=--verb 3~~\n");
    EXPECT_TRUE(log_.contains("We have username=[alice]"));
    EXPECT_TRUE(log_.contains("We have cmdline=[--verb 3]"));
    // Searching for the bare value catches it in whatever message it might appear, whatever the
    // wording around it.
    EXPECT_FALSE(log_.contains("s3cr3t-value"));
}

}  // namespace
}  // namespace control
