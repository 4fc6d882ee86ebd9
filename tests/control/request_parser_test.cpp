// The request parser, byte for byte: which command a framed request is, and its fields.
#include "control/request_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/request_fields_of.h"

namespace control {
namespace {

// Runs a table of request lines through parseRequest and compares the command and the three fields
// with those expected. The lines are given directly, without a framer, so some lack the newline
// that a framed request ends with. The table covers how a command word is matched, which fields a
// CONNECT yields when one is missing, and which byte sequences make the whole line unrecognised.
struct ParseCase {
    const char* name;
    std::string line;
    Request expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

// Only a CONNECT carries fields; passing {} gives one in which all three are absent.
Request connectRequest(RequestFields fields) {
    return {Request::Kind::connect, std::move(fields)};
}
// The expected requests without fields are shared by many rows. Objects in one file are
// initialised in the order they are written, so these must stay above kCases, which copies them.
const Request kDisconnect{Request::Kind::disconnect, {}};
const Request kStatus{Request::Kind::status, {}};
const Request kDetail{Request::Kind::detail, {}};
const Request kUnrecognised{Request::Kind::unrecognised, {}};

// Also copied into kCases at start-up, so it has to be defined before the table.
const std::string kFullConnect = "CONNECT~~~~logonname=alice~~~~pass=s3cret~~~~comdline=--verb 3~~\n";

// The command is matched by the start of the line, in upper case: "CONNECTX" is a connect and
// "DISCONNECTCONNECT" a disconnect, but a leading blank or a cut word matches nothing. Fields are
// taken in the order name, password, command line, up to the first one missing, wherever they
// stand in the line. Bytes that are not valid UTF-8 spoil even a line with a good command word; f4
// 8f bf bf, U+10FFFF, is the last code point accepted, and f4 90 80 80 is already past it.
const ParseCase kCases[] = {
    {"connect_with_its_fields", kFullConnect,
     connectRequest(testsupport::requestFieldsOf("alice", "s3cret", "--verb 3"))},
    {"connect_fields_in_any_order", "CONNECT~~~~comdline=x~~~~pass=p~~~~logonname=u~~\n",
     connectRequest(testsupport::requestFieldsOf("u", "p", "x"))},
    {"connect_without_fields", "CONNECT\n", connectRequest({})},
    {"connect_with_more_letters", "CONNECTX\n", connectRequest({})},
    {"connect_without_newline", "CONNECT", connectRequest({})},
    {"connect_missing_user_name_takes_nothing", "CONNECT~~~~pass=p~~~~comdline=c~~\n", connectRequest({})},
    {"connect_missing_password_takes_the_name_only", "CONNECT~~~~logonname=u~~~~comdline=c~~\n",
     connectRequest(testsupport::requestFieldsOf("u", std::nullopt, std::nullopt))},
    {"connect_utf8_value", "CONNECT~~~~logonname=J\xc3\xa9r\xc3\xb4me~~\n",
     connectRequest(testsupport::requestFieldsOf("J\xc3\xa9r\xc3\xb4me", std::nullopt, std::nullopt))},
    {"disconnect", "DISCONNECT\n", kDisconnect},
    {"disconnect_with_trailing_text", "DISCONNECT now\n", kDisconnect},
    {"disconnect_followed_by_connect_word", "DISCONNECTCONNECT\n", kDisconnect},
    {"status", "STATUS\n", kStatus},
    {"status_with_trailing_text", "STATUS~~~~logonname=u~~\n", kStatus},
    {"detail", "DETAIL\n", kDetail},
    {"detail_with_trailing_text", "DETAILS please\n", kDetail},
    {"lower_case_detail", "detail\n", kUnrecognised},
    {"cut_detail_word", "DETAI\n", kUnrecognised},
    {"lower_case", "disconnect\n", kUnrecognised},
    {"lower_case_status", "status\n", kUnrecognised},
    {"cut_status_word", "STATU\n", kUnrecognised},
    {"leading_blank", " CONNECT\n", kUnrecognised},
    {"cut_command_word", "CONNEC\n", kUnrecognised},
    {"empty", "", kUnrecognised},
    {"newline_only", "\n", kUnrecognised},
    {"invalid_byte", "DISCONNECT\xff\xfe\n", kUnrecognised},
    {"overlong_form", "DISCONNECT\xc0\xaf\n", kUnrecognised},
    {"surrogate", "DISCONNECT\xed\xa0\x80\n", kUnrecognised},
    {"above_the_last_code_point", "DISCONNECT\xf4\x90\x80\x80\n", kUnrecognised},
    {"cut_sequence_at_the_end", "CONNECT\xe2\x82", kUnrecognised},
    {"largest_code_point", "DISCONNECT\xf4\x8f\xbf\xbf\n", kDisconnect},
};

class ParseRequestTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestTest, TellsTheCommandAndItsFields) {
    const ParseCase& c = GetParam();
    const Request request = parseRequest(c.line);
    // Kind and fields are compared one by one, so a failure shows which part differs. For the
    // other commands the fields must be absent, even in "STATUS~~~~logonname=u~~".
    EXPECT_EQ(request.kind, c.expected.kind);
    EXPECT_EQ(request.fields.username, c.expected.fields.username);
    EXPECT_EQ(request.fields.password, c.expected.fields.password);
    EXPECT_EQ(request.fields.cmdline, c.expected.fields.cmdline);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseRequestTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& caseInfo) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and use only letters, digits and underscores.
                             return caseInfo.param.name;
                         });

}  // namespace
}  // namespace control
