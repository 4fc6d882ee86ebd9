// The request lines a client writes: the service's parser reads back what was written, and
// what a CONNECT may not carry is found before anything is sent.
#include "control/request_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "control/request_framer.h"
#include "control/request_parser.h"

namespace control {
namespace {

using Reason = ConnectRefusal::Reason;

struct Values {
    std::string username;
    std::string password;
    std::string head;
};

class RequestLineRoundTrip : public testing::TestWithParam<Values> {};

TEST_P(RequestLineRoundTrip, TheServiceReadsBackWhatTheClientWrote) {
    const Values& values = GetParam();
    ASSERT_FALSE(refusalOfConnect(values.username, values.password, values.head));
    const std::string line = connectRequestLine(values.username, values.password, values.head);
    const FrameResult framed = frame(line);
    ASSERT_EQ(framed.kind, FrameResult::Kind::complete);
    const Request request = parseRequest(framed.request);
    EXPECT_EQ(request.kind, Request::Kind::connect);
    EXPECT_EQ(request.fields, (RequestFields{values.username, values.password, values.head}));
}

INSTANTIATE_TEST_SUITE_P(Values, RequestLineRoundTrip,
                         testing::Values(Values{"alice", "secret", "--verb 3"}, Values{"", "", ""},
                                         // Markers' pieces, a lone tilde, a tab, text outside ASCII.
                                         Values{"a~b", "pass=~x logonname=", "--remote host\t1194"},
                                         Values{"\xc3\xa9l\xc3\xa8ve", "Zebra42 \"q\" back\\slash",
                                                "--proto udp"}));

TEST(RequestLines, AreWrittenInTheServicesFormatAndToldApart) {
    EXPECT_EQ(connectRequestLine("alice", "secret", "--verb 3"),
              "CONNECT~~~~logonname=alice~~~~pass=secret~~~~comdline=--verb 3~~\n");
    EXPECT_EQ(disconnectRequestLine(), "DISCONNECT\n");
    EXPECT_EQ(parseRequest(disconnectRequestLine()).kind, Request::Kind::disconnect);
    EXPECT_EQ(statusRequestLine(), "STATUS\n");
    EXPECT_EQ(parseRequest(statusRequestLine()).kind, Request::Kind::status);
    EXPECT_EQ(detailRequestLine(), "DETAIL\n");
    EXPECT_EQ(parseRequest(detailRequestLine()).kind, Request::Kind::detail);
}

struct RefusalCase {
    const char* name;
    std::string username;
    std::string password;
    std::string head;
    Reason reason;
    std::string option;
};

void PrintTo(const RefusalCase& refusalCase, std::ostream* out) {
    *out << refusalCase.name;
}

class ConnectRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ConnectRefusals, AreFoundBeforeAnythingIsSent) {
    const RefusalCase& refusalCase = GetParam();
    const auto refusal = refusalOfConnect(refusalCase.username, refusalCase.password, refusalCase.head);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, refusalCase.reason);
    EXPECT_EQ(refusal->option, refusalCase.option);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRefusals,
    testing::Values(RefusalCase{"newline_in_password", "alice", "se\ncret", "", Reason::credentials, ""},
                    RefusalCase{"delete_in_user", "al\x7fice", "secret", "", Reason::credentials, ""},
                    RefusalCase{"newline_in_head", "alice", "secret", "--verb 3\n", Reason::commandLine, ""},
                    RefusalCase{"script_option", "alice", "secret", "--verb 3 --up /bin/sh",
                                Reason::commandLine, "--up"},
                    RefusalCase{"option_not_in_table", "alice", "secret", "--remote\thost 1194",
                                Reason::commandLine, "--remote\thost"},
                    RefusalCase{"end_marker_in_password", "alice", "ab~~cd", "", Reason::notCarried, ""},
                    RefusalCase{"tilde_ending_user", "alice~", "secret", "", Reason::notCarried, ""},
                    RefusalCase{"not_utf8", "alice", "\xff\xfe", "", Reason::notCarried, ""},
                    RefusalCase{"too_long", "alice", std::string(2047, 'x'), "", Reason::tooLong, ""}),
    [](const testing::TestParamInfo<RefusalCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ConnectRefusals, ALineOfExactlyTheLongestLengthPasses) {
    const std::string shortLine = connectRequestLine("alice", "", "");
    const std::string password(kMaxRequestBytes - shortLine.size(), 'x');
    EXPECT_FALSE(refusalOfConnect("alice", password, ""));
    EXPECT_EQ(frame(connectRequestLine("alice", password, "")).kind, FrameResult::Kind::complete);
    EXPECT_TRUE(refusalOfConnect("alice", password + "x", ""));
}

}  // namespace
}  // namespace control
