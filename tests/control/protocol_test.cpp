// The protocol piece that the client and the service share: request lines the service's
// own field parser reads back, what a CONNECT may carry, and every reply line.
#include "control/protocol_reply.h"
#include "control/protocol_request.h"
#include "control/request_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using control::ConnectRefusal;
using control::ReplyCode;
using Reason = ConnectRefusal::Reason;

// Checks the text that travels between client and service, in both directions. For a CONNECT,
// refusalOfConnect first decides whether the values can be sent, connectRequestLine then writes
// them, and takeRequestFields must return the same values. That order matters, since the line has
// no escaping and values that were not checked could break its fields apart. Replies are tested
// the other way round: parseReply turns a line into a code and a detail. Most tests are
// parameterised, with a table of cases below the test body.
struct Values {
    std::string username;
    std::string password;
    std::string head;
};

class RequestLineRoundTrip : public testing::TestWithParam<Values> {};

TEST_P(RequestLineRoundTrip, TheServiceReadsBackWhatTheClientWrote) {
    const Values& values = GetParam();
    // The round trip is promised for values that pass this check, so a refused one ends the test
    // here.
    ASSERT_FALSE(control::refusalOfConnect(values.username, values.password, values.head));
    const std::string line = control::connectRequestLine(values.username, values.password, values.head);
    EXPECT_EQ(line.back(), '\n');
    const control::RequestFields fields = control::takeRequestFields(line);
    EXPECT_EQ(fields.username, values.username);
    EXPECT_EQ(fields.password, values.password);
    EXPECT_EQ(fields.cmdline, values.head);
}

// Empty values must survive as well. They give "CONNECT~~~~logonname=~~~~pass=~~~~comdline=~~\n",
// where each field is present but has no text.
INSTANTIATE_TEST_SUITE_P(Values, RequestLineRoundTrip,
                         testing::Values(Values{"alice", "secret", "--verb 3"}, Values{"", "", ""},
                                         // Markers' pieces, a lone tilde, a tab, text outside ASCII.
                                         Values{"a~b", "pass=~x logonname=", "--remote\thost 1194"},
                                         Values{"\xc3\xa9l\xc3\xa8ve", "Zebra42 \"q\" back\\slash", "--proto udp"}));

TEST(RequestLines, AreWrittenInTheServicesFormat) {
    // Four tildes come before each field and two end the last one. The spelling comdline is part
    // of the format, so changing it on one side would break the exchange.
    EXPECT_EQ(control::connectRequestLine("alice", "secret", "--verb 3"),
              "CONNECT~~~~logonname=alice~~~~pass=secret~~~~comdline=--verb 3~~\n");
    EXPECT_EQ(control::disconnectRequestLine(), "DISCONNECT\n");
    EXPECT_EQ(control::statusRequestLine(), "STATUS\n");
}

// option is filled when one particular option caused the refusal, such as --up, and is empty in
// the other rows.
struct RefusalCase {
    const char* name;
    std::string username;
    std::string password;
    std::string head;
    Reason reason;
    std::string option;
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// RefusalCase. It keeps the raw bytes and the 2047-character password out of the test output.
void PrintTo(const RefusalCase& refusalCase, std::ostream* out) { *out << refusalCase.name; }

class ConnectRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ConnectRefusals, AreFoundBeforeAnythingIsSent) {
    const RefusalCase& refusalCase = GetParam();
    const auto refusal = control::refusalOfConnect(refusalCase.username, refusalCase.password, refusalCase.head);
    // Stops before the optional is dereferenced below, which would be undefined if nothing was
    // refused.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, refusalCase.reason);
    EXPECT_EQ(refusal->option, refusalCase.option);
}

// "alice~" is refused because its tilde would run into the four that follow: in "alice~~~~~pass="
// the first four tildes are found one place early, and the name would lose its last character. The
// names use underscores because GoogleTest allows only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRefusals,
    testing::Values(RefusalCase{"newline_in_password", "alice", "se\ncret", "", Reason::credentials, ""},
                    RefusalCase{"delete_in_user", "al\x7fice", "secret", "", Reason::credentials, ""},
                    RefusalCase{"newline_in_head", "alice", "secret", "--verb 3\n", Reason::commandLine, ""},
                    RefusalCase{"script_option", "alice", "secret", "--verb 3 --up /bin/sh", Reason::commandLine,
                                "--up"},
                    RefusalCase{"end_marker_in_password", "alice", "ab~~cd", "", Reason::notCarried, ""},
                    RefusalCase{"tilde_ending_user", "alice~", "secret", "", Reason::notCarried, ""},
                    RefusalCase{"not_utf8", "alice", "\xff\xfe", "", Reason::notCarried, ""},
                    RefusalCase{"too_long", "alice", std::string(2047, 'x'), "", Reason::tooLong, ""}),
    [](const testing::TestParamInfo<RefusalCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ConnectRefusals, ALineOfExactlyTheLongestLengthPasses) {
    // With an empty password this measures the rest of the line, here 51 characters including the
    // newline. The password then fills what is left up to the limit, so the test holds if
    // kLongestRequestLine changes.
    const std::string shortLine = control::connectRequestLine("alice", "", "");
    const std::string password(control::kLongestRequestLine - shortLine.size(), 'x');
    EXPECT_FALSE(control::refusalOfConnect("alice", password, ""));
    // One character more goes over the limit, which shows that the limit itself is still allowed.
    EXPECT_TRUE(control::refusalOfConnect("alice", password + "x", ""));
}

// For a line that is not recognised, detail holds the whole line without its newline, so it can
// still be shown.
struct ReplyCase {
    std::string line;
    ReplyCode code;
    std::string detail;
};

class ReplyLines : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyLines, AreReadAsTheirCode) {
    const control::Reply reply = control::parseReply(GetParam().line);
    EXPECT_EQ(reply.code, GetParam().code) << GetParam().line;
    EXPECT_EQ(reply.detail, GetParam().detail) << GetParam().line;
}

// A code must match in full: "OKAY" is not read as OK, and a trailing underscore or a missing
// closing bracket makes the line unrecognised. The closing newline may be absent, as in "OK,NONE".
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyLines,
    testing::Values(ReplyCase{"OK\n", ReplyCode::ok, ""}, ReplyCase{"OK,CONNECTED\n", ReplyCode::ok, "CONNECTED"},
                    ReplyCase{"OK,NONE", ReplyCode::ok, "NONE"},
                    ReplyCase{"ERROR,VPN_FAIL_WITH_REASON:[WAIT]\n", ReplyCode::tunnelFailed, "WAIT"},
                    ReplyCase{"ERROR,VPN_FAIL_WITH_REASON:[]\n", ReplyCode::tunnelFailed, ""},
                    ReplyCase{"ERROR,VPN_CMDLINE_REJECTED\n", ReplyCode::cmdlineRejected, ""},
                    ReplyCase{"ERROR,VPN_CREDENTIALS_REJECTED\n", ReplyCode::credentialsRejected, ""},
                    ReplyCase{"ERROR,VPN_DIRECTORY_NOT_EXIST\n", ReplyCode::directoryMissing, ""},
                    ReplyCase{"ERROR,VPN_PROGRAM_NOT_EXIST\n", ReplyCode::programMissing, ""},
                    ReplyCase{"ERROR,VPN_OLD_INSTANCE_RUNNING\n", ReplyCode::oldInstanceRunning, ""},
                    ReplyCase{"ERROR,VPN_INSTANCE_NOT_RUNNING\n", ReplyCode::instanceNotRunning, ""},
                    ReplyCase{"ERROR,UNKNOWN_COMMAND\n", ReplyCode::unknownCommand, ""},
                    ReplyCase{"ERROR,VPN_FAIL_WITH_REASON:[WAIT\n", ReplyCode::unrecognised,
                              "ERROR,VPN_FAIL_WITH_REASON:[WAIT"},
                    ReplyCase{"ERROR,VPN_PROGRAM_NOT_EXIST_\n", ReplyCode::unrecognised, "ERROR,VPN_PROGRAM_NOT_EXIST_"},
                    ReplyCase{"OKAY\n", ReplyCode::unrecognised, "OKAY"}));

TEST(StatusReplyLine, CarriesTheStateWordOrNone) {
    EXPECT_EQ(control::statusReplyLine("CONNECTED"), "OK,CONNECTED\n");
    // Having no state is written as a word, so the client reads the detail "NONE" and not an empty
    // one, as it would from a bare "OK".
    EXPECT_EQ(control::statusReplyLine(std::nullopt), "OK,NONE\n");
}

}  // namespace
