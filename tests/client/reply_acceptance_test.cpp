// Which reply lines the client takes for each request, and how it escapes what it shows.
#include "client/reply_acceptance.h"

#include <gtest/gtest.h>

#include <string>

#include "client/terminal_text.h"

namespace {

using client::acceptReply;
using client::RequestKind;

// Only the JSON object, without the "OK," before it or the newline after it. The tests add those
// themselves and so can also build the broken variants, with an x after the object or no newline
// at all.
constexpr const char* kDetail =
    R"({"state":"CONNECTED","since":1767225600,"pid":42,"tunnel_address":"10.8.0.2","server_address":"192.0.2.1",)"
    R"("server_port":1194,"reason":null,"install_dir":"/opt/q","program":"openvpn","version":"0.1.0",)"
    R"("origin":"launched"})";

struct AcceptCase {
    RequestKind request;
    // The whole reply as received, its newline included, since the newline is part of what is
    // judged.
    std::string line;
};

// Acceptance depends on request and line together: ERROR,UNKNOWN_COMMAND passes for all four
// kinds, while the VPN_ errors appear here for connect alone. A failure reason may also be empty,
// as in [].
TEST(ReplyAcceptance, TakesEveryReplyTheProtocolListsForTheRequest) {
    for (const auto& [request, line] : {
             AcceptCase{RequestKind::connect, "OK\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_DIRECTORY_NOT_EXIST\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_PROGRAM_NOT_EXIST\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_OLD_INSTANCE_RUNNING\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_INSTANCE_NOT_RUNNING\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_CMDLINE_REJECTED\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_CREDENTIALS_REJECTED\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_FAIL_WITH_REASON:[]\n"},
             AcceptCase{RequestKind::connect, "ERROR,UNKNOWN_COMMAND\n"},
             AcceptCase{RequestKind::disconnect, "OK\n"},
             AcceptCase{RequestKind::disconnect, "ERROR,UNKNOWN_COMMAND\n"},
             AcceptCase{RequestKind::status, "OK,CONNECTED\n"},
             AcceptCase{RequestKind::status, "OK,TCP_CONNECT\n"},
             AcceptCase{RequestKind::status, "OK,NONE\n"},
             AcceptCase{RequestKind::status, "OK,RUNNING\n"},
             AcceptCase{RequestKind::status, "ERROR,UNKNOWN_COMMAND\n"},
             AcceptCase{RequestKind::detail, std::string("OK,") + kDetail + "\n"},
             AcceptCase{RequestKind::detail, "ERROR,UNKNOWN_COMMAND\n"},
         }) {
        EXPECT_TRUE(acceptReply(request, line)) << line;
    }
    // The loop shows only that the line is taken; this shows that its JSON was parsed, with
    // install_dir landing in installDirectory.
    const auto detail = acceptReply(RequestKind::detail, std::string("OK,") + kDetail + "\n");
    ASSERT_TRUE(detail && detail->detail);
    EXPECT_EQ(detail->detail->installDirectory, "/opt/q");
}

// Several of these lines are valid elsewhere: OK,NONE passes for status and fails for disconnect,
// and NONE is a state but not a failure reason. The reply must be exactly one line ending in a
// bare newline, so a cut-off reply, a carriage return, a trailing space or a second line is
// refused, not trimmed.
TEST(ReplyAcceptance, RefusesWhatTheProtocolDoesNotListForTheRequest) {
    for (const auto& [request, line] : {
             // Found by fuzzing the client: a state word where only OK belongs, a bare OK to STATUS.
             AcceptCase{RequestKind::connect, "OK,EXITING\n"},
             AcceptCase{RequestKind::connect, "OK,CONNECTED\n"},
             AcceptCase{RequestKind::connect, "OK,\n"},
             AcceptCase{RequestKind::status, "OK\n"},
             AcceptCase{RequestKind::status, "OK,X\n"},
             AcceptCase{RequestKind::status, "OK,\n"},
             AcceptCase{RequestKind::status, "OK,connected\n"},
             AcceptCase{RequestKind::status, "OK,CONNECTED \n"},
             AcceptCase{RequestKind::status, "OK,CONNECTED\r\n"},
             AcceptCase{RequestKind::status, "OK,CONNECTED"},
             AcceptCase{RequestKind::status, "OK,CONNECTED\nOK\n"},
             AcceptCase{RequestKind::status, "ERROR,VPN_DIRECTORY_NOT_EXIST\n"},
             AcceptCase{RequestKind::status, "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"},
             AcceptCase{RequestKind::disconnect, "OK,NONE\n"},
             AcceptCase{RequestKind::disconnect, "ERROR,VPN_INSTANCE_NOT_RUNNING\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_FAIL_WITH_REASON:[X]\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_FAIL_WITH_REASON:[\x1b[2J]\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_FAIL_WITH_REASON:[NONE]\n"},
             AcceptCase{RequestKind::connect, "ERROR,VPN_SOMETHING_NEW\n"},
             AcceptCase{RequestKind::connect, "ERROR,\n"},
             AcceptCase{RequestKind::connect, "error,VPN_CMDLINE_REJECTED\n"},
             AcceptCase{RequestKind::connect, "\x1b[2J\x1b]0;owned\a\n"},
             AcceptCase{RequestKind::connect, "\n"},
             AcceptCase{RequestKind::detail, "OK\n"},
             AcceptCase{RequestKind::detail, "OK,CONNECTED\n"},
             AcceptCase{RequestKind::detail, "OK,{}\n"},
             AcceptCase{RequestKind::detail, "OK,[]\n"},
             AcceptCase{RequestKind::detail, std::string("OK,") + kDetail + "x\n"},
             AcceptCase{RequestKind::detail, std::string("OK,") + kDetail},
         }) {
        EXPECT_FALSE(acceptReply(request, line)) << line;
    }
}

struct EscapeCase {
    std::string received;
    std::string shown;
};

TEST(TerminalText, EscapesEveryCharacterATerminalWouldActOn) {
    // A hex escape in C++ takes every hex digit that follows, so a new case whose text goes on
    // with 0-9 or a-f must split the literal there.
    for (const auto& [received, shown] : {
             EscapeCase{"\x1b[2J\x1b]0;owned\a", "\\x1b[2J\\x1b]0;owned\\x07"},
             EscapeCase{"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
             EscapeCase{"del\x7f", "del\\x7f"},
             EscapeCase{"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},    // U+0085 NEL, U+009B CSI
             EscapeCase{"raw \x9b\x85", "raw \\x9b\\x85"},                // C1 as bytes, not UTF-8
             EscapeCase{"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},    // line and paragraph separators
             EscapeCase{"abc\xe2\x80\xaeimg.exe", "abc\\u202eimg.exe"},   // right-to-left override
             EscapeCase{"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},  // isolates
             EscapeCase{"\xe2\x80\x8b\xef\xbb\xbf\xc2\xad",
                        "\\u200b\\ufeff\\u00ad"},            // zero width, BOM, soft hyphen
             EscapeCase{"\xf3\xa0\x80\x81", "\\U000e0001"},  // language tag
             EscapeCase{"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
             EscapeCase{"\xe2\x80", "\\xe2\\x80"},                               // cut short
             EscapeCase{"back\\slash", "back\\\\slash"},
             EscapeCase{"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82 ok",
                        "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82 ok"},
         }) {
        EXPECT_EQ(client::printable(received), shown) << received;
    }
}

TEST(TerminalText, EscapesJsonWithJsonsOwnEscapes) {
    for (const auto& [received, shown] : {
             EscapeCase{R"({"reason":"a\u0007b"})", R"({"reason":"a\u0007b"})"},
             EscapeCase{"{\"reason\":\"x\xe2\x80\xaey\"}", R"({"reason":"x\u202ey"})"},
             EscapeCase{"{\"reason\":\"\xc2\x9b\"}", R"({"reason":"\u009b"})"},
             EscapeCase{"{\"reason\":\"\xf3\xa0\x81\x81\"}", R"({"reason":"\udb40\udc41"})"},
             EscapeCase{"{\"reason\":\"\xff\"}", R"({"reason":"\ufffd"})"},
             EscapeCase{"{\"reason\":\"caf\xc3\xa9\"}", "{\"reason\":\"caf\xc3\xa9\"}"},
         }) {
        EXPECT_EQ(client::printableJson(received), shown) << received;
    }
}

}  // namespace
