// The request lines a client writes: the service's parser reads back what was written, and
// what a CONNECT may not carry is found before anything is sent.
#include "control/request_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "control/connect_refusal.h"
#include "control/request_framer.h"
#include "control/request_parser.h"
#include "support/request_fields_of.h"

namespace control {
namespace {

using Reason = ConnectRefusal::Reason;

// Holds the client's writing of request lines against the service's reading of them. Values that
// pass refusalOfConnect are written by connectRequestLine, framed by frame() and parsed by
// parseRequest, and must come back unchanged. Values that cannot go are run through
// refusalOfConnect and then refusalOfLaunch, to tell the limits of the line itself from the rules
// both sides share. The last tests pin the exact lengths at which a credential or a whole line
// stops passing.
struct Values {
    std::string username;
    std::string password;
    std::string head;
};

class RequestLineRoundTrip : public testing::TestWithParam<Values> {};

TEST_P(RequestLineRoundTrip, TheServiceReadsBackWhatTheClientWrote) {
    const Values& values = GetParam();
    // The round trip is promised only for values the client's check lets through, so each set must
    // pass it first.
    ASSERT_FALSE(refusalOfConnect(values.username, values.password, values.head));
    const platform::Secret line = connectRequestLine(values.username, values.password, values.head);
    // The length is worked out separately from the writing, and the two must agree because the
    // longest-line test below relies on it.
    EXPECT_EQ(line.size(), connectRequestLineLength(values.username, values.password, values.head));
    const FrameResult framed = frame(line.reveal());
    ASSERT_EQ(framed.kind, FrameResult::Kind::complete);
    const Request request = parseRequest(framed.request);
    EXPECT_EQ(request.kind, Request::Kind::connect);
    EXPECT_EQ(request.fields, testsupport::requestFieldsOf(values.username, values.password, values.head));
}

// Three empty values still make a complete CONNECT whose fields are present but empty. A lone
// tilde is carried because only a double one ends a value.
INSTANTIATE_TEST_SUITE_P(Values, RequestLineRoundTrip,
                         testing::Values(Values{"alice", "secret", "--verb 3"}, Values{"", "", ""},
                                         // Markers' pieces, a lone tilde, a tab, text outside ASCII.
                                         Values{"a~b", "pass=~x logonname=", "--remote host\t1194"},
                                         Values{"\xc3\xa9l\xc3\xa8ve", "Zebra42 \"q\" back\\slash",
                                                "--proto udp"}));

// The expected lines are spelled out, because a round trip alone would not notice the writer and
// the parser changing their format together.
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
    // Every case sets the reason; option and field stay empty unless the refusal names one, and
    // the test compares them each time.
    Reason reason;
    std::string option;  // for a refused option
    std::string field;   // for a field named
};

void PrintTo(const RefusalCase& refusalCase, std::ostream* out) {
    *out << refusalCase.name;
}

class ConnectRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ConnectRefusals, AreFoundBeforeAnythingIsSent) {
    const RefusalCase& refusalCase = GetParam();
    const auto refusal = refusalOfConnect(refusalCase.username, refusalCase.password, refusalCase.head);
    // Stops the test when nothing was refused, since the checks below read through the result.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, refusalCase.reason);
    EXPECT_EQ(refusal->option, refusalCase.option);
    EXPECT_EQ(refusal->field, refusalCase.field);
    // The service, given the same values, refuses them for the same reason.
    const auto byService = refusalOfLaunch(refusalCase.username, refusalCase.password, refusalCase.head);
    // These two reasons come from the line format: "ab~~cd" would be read back as "ab", but the
    // launch check gets the value directly and has no line to fit it in.
    if (refusalCase.reason == Reason::notCarried || refusalCase.reason == Reason::tooLong) {
        EXPECT_FALSE(byService) << "only the line could not carry these";
    } else {
        ASSERT_TRUE(byService);
        EXPECT_EQ(byService->reason, refusalCase.reason);
    }
}

// A tab does not end an option's name, so "--remote\thost" is looked up, and reported, as one
// unknown option. A user name ending in a tilde is refused because that tilde would merge with the
// separator, and "alice~" would be read back as "alice". In the last case the head alone is 2056
// bytes, more than a whole request may have.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRefusals,
    testing::Values(
        RefusalCase{"newline_in_password", "alice", "se\ncret", "", Reason::credentials, "", ""},
        RefusalCase{"delete_in_user", "al\x7fice", "secret", "", Reason::credentials, "", ""},
        RefusalCase{"newline_in_head", "alice", "secret", "--verb 3\n", Reason::commandLine, "", ""},
        RefusalCase{"script_option", "alice", "secret", "--verb 3 --up /bin/sh", Reason::commandLine, "--up",
                    ""},
        RefusalCase{"option_not_in_table", "alice", "secret", "--remote\thost 1194", Reason::commandLine,
                    "--remote\thost", ""},
        RefusalCase{"end_marker_in_password", "alice", "ab~~cd", "", Reason::notCarried, "", "password"},
        RefusalCase{"tilde_ending_user", "alice~", "secret", "", Reason::notCarried, "", "user name"},
        RefusalCase{"not_utf8", "alice", "\xff\xfe", "", Reason::notCarried, "", "password"},
        RefusalCase{"password_of_300", "alice", std::string(300, 'x'), "", Reason::credentialTooLong, "",
                    "password"},
        RefusalCase{"user_name_of_300", std::string(300, 'u'), "secret", "", Reason::credentialTooLong, "",
                    "user name"},
        // Each quote is escaped: 128 of them take 256 bytes.
        RefusalCase{"password_too_long_once_escaped", "alice", std::string(128, '"'), "",
                    Reason::credentialTooLong, "", "password"},
        RefusalCase{"too_long", "alice", "secret", "--remote " + std::string(2047, 'h'), Reason::tooLong, "",
                    ""}),
    [](const testing::TestParamInfo<RefusalCase>& caseInfo) { return std::string(caseInfo.param.name); });

// The bound is 255 bytes for each credential, counted after escaping. The parameterised cases run
// under the prefix "Cases/", so a plain test can share their suite name.
TEST(ConnectRefusals, CredentialsUpToOneManagementParameterPass) {
    EXPECT_FALSE(refusalOfConnect(std::string(255, 'u'), std::string(255, 'p'), ""));
    // 127 escaped quotes take 254 bytes and the "x" makes 255, the most that passes.
    EXPECT_FALSE(refusalOfConnect("alice", std::string(127, '"') + "x", ""));
    EXPECT_FALSE(refusalOfLaunch(std::string(255, 'u'), std::string(255, 'p'), ""));
    // One ISO Latin-1 byte each, though two in UTF-8.
    std::string accented;
    for (int i = 0; i < 255; ++i) {
        accented += "\xc3\xa9";
    }
    EXPECT_FALSE(refusalOfConnect("alice", accented, ""));
    // The added letter is the 256th byte once converted, so the count has to be of converted
    // characters, not of the 510 bytes of UTF-8.
    EXPECT_TRUE(refusalOfConnect("alice", accented + "x", ""));
    // An absent credential is never sent.
    EXPECT_FALSE(refusalOfLaunch(std::nullopt, std::nullopt, ""));
}

TEST(ConnectRefusals, ALineOfExactlyTheLongestLengthPasses) {
    const std::string shortHead = "--remote ";
    const std::size_t shortLine = connectRequestLineLength("alice", "secret", shortHead);
    // Pads the head so that the line, newline included, is exactly the limit: the short line takes
    // 66 bytes, which leaves 1981 of the 2047 to fill.
    const std::string head = shortHead + std::string(kMaxRequestBytes - shortLine, 'h');
    EXPECT_FALSE(refusalOfConnect("alice", "secret", head));
    // The framer must accept the same length, or the client would send a line that the service
    // then refuses.
    EXPECT_EQ(frame(connectRequestLine("alice", "secret", head).reveal()).kind, FrameResult::Kind::complete);
    // One more byte would put the newline beyond what the framer looks at.
    EXPECT_TRUE(refusalOfConnect("alice", "secret", head + "h"));
}

}  // namespace
}  // namespace control
