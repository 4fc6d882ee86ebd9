// The quillwort binary against a stand-in control port: the sentence and exit status for
// every reply, for silence, for a closed connection and for a port where nothing listens.
#include "support/canned_reply_server.h"
#include "support/client_process.h"
#include "support/tcp_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::CannedReplyServer;
using testsupport::runClient;

struct ReplyCase {
    const char* name;
    std::vector<std::string> command;
    std::optional<std::string> reply;
    int exitStatus;
    std::string sentence;  // on stdout for status 0, else on stderr after "quillwort: "
};

void PrintTo(const ReplyCase& replyCase, std::ostream* out) { *out << replyCase.name; }

class ClientReplies : public testing::TestWithParam<ReplyCase> {};

const std::vector<std::string> kConnect{"connect", "--user", "alice", "--install-dir", "/opt/q"};
const std::vector<std::string> kDisconnect{"disconnect"};
const std::vector<std::string> kStatus{"status"};

TEST_P(ClientReplies, GiveTheirSentenceAndExitStatus) {
    const ReplyCase& replyCase = GetParam();
    CannedReplyServer server(replyCase.reply);
    std::vector<std::string> arguments = replyCase.command;
    arguments.insert(arguments.end(), {"--port", std::to_string(server.port())});
    const auto run = runClient(arguments, "secret\n");

    EXPECT_EQ(run.status, replyCase.exitStatus) << run.standardError;
    if (replyCase.exitStatus == 0) {
        EXPECT_EQ(run.standardOutput, replyCase.sentence + "\n");
        EXPECT_EQ(run.standardError, "");
    } else {
        EXPECT_EQ(run.standardError, "quillwort: " + replyCase.sentence + "\n");
        EXPECT_EQ(run.standardOutput, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ClientReplies,
    testing::Values(
        ReplyCase{"connect_ok", kConnect, "OK\n", 0, "The tunnel is up."},
        ReplyCase{"disconnect_ok", kDisconnect, "OK\n", 0, "The service has told OpenVPN to end the tunnel."},
        ReplyCase{"status_connected", kStatus, "OK,CONNECTED\n", 0, "The tunnel's last state is CONNECTED."},
        ReplyCase{"status_none", kStatus, "OK,NONE\n", 0, "No tunnel has been started since the service started."},
        ReplyCase{"tunnel_failed", kConnect, "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n", 1,
                  "The tunnel did not come up; OpenVPN's last state was AUTH."},
        ReplyCase{"tunnel_failed_without_state", kConnect, "ERROR,VPN_FAIL_WITH_REASON:[]\n", 1,
                  "The tunnel did not come up; OpenVPN reported no state."},
        ReplyCase{"cmdline_rejected", kConnect, "ERROR,VPN_CMDLINE_REJECTED\n", 3,
                  "The service refused the command-line head: it holds a control character or names an option the "
                  "service does not pass on."},
        ReplyCase{"credentials_rejected", kConnect, "ERROR,VPN_CREDENTIALS_REJECTED\n", 3,
                  "The service refused the user name or password (a control character, or more than it accepts)."},
        ReplyCase{"directory_missing", kConnect, "ERROR,VPN_DIRECTORY_NOT_EXIST\n", 4,
                  "The service's installation directory /opt/q is missing or not a directory."},
        ReplyCase{"program_missing", kConnect, "ERROR,VPN_PROGRAM_NOT_EXIST\n", 4,
                  "There is no OpenVPN program in the installation directory: /opt/q/openvpn is missing."},
        ReplyCase{"old_instance", kConnect, "ERROR,VPN_OLD_INSTANCE_RUNNING\n", 5,
                  "An OpenVPN process from before would not end, so no tunnel was started."},
        ReplyCase{"instance_not_running", kConnect, "ERROR,VPN_INSTANCE_NOT_RUNNING\n", 5,
                  "OpenVPN (/opt/q/openvpn) was started but did not keep running; see the system log and "
                  "/opt/q/client.ovpn."},
        ReplyCase{"unknown_command", kStatus, "ERROR,UNKNOWN_COMMAND\n", 8,
                  "The service does not know this request (is it an older version?)."},
        ReplyCase{"unrecognised_line", kStatus, "HELLO\n", 8, "The service's reply is not understood: HELLO"},
        ReplyCase{"closed_without_reply", kConnect, std::nullopt, 7,
                  "The service closed the connection without a reply; see the system log."}),
    [](const testing::TestParamInfo<ReplyCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ClientRequests, SendTheProtocolLines) {
    for (const auto& [command, line] :
         {std::pair{kConnect, std::string("CONNECT~~~~logonname=alice~~~~pass=secret~~~~comdline=--verb 3~~\n")},
          std::pair{kDisconnect, std::string("DISCONNECT\n")}, std::pair{kStatus, std::string("STATUS\n")}}) {
        CannedReplyServer server("OK\n");
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--port", std::to_string(server.port())});
        if (command == kConnect) {
            arguments.insert(arguments.end(), {"--head", "--verb 3"});
        }
        EXPECT_EQ(runClient(arguments, "secret\r\n").status, 0);
        EXPECT_EQ(server.request(), line);
    }
}

TEST(ClientRequests, GiveUpWhenNoReplyComesWithinTheTimeout) {
    CannedReplyServer server(std::nullopt, true);
    const auto started = std::chrono::steady_clock::now();
    const auto run = runClient({"status", "--port", std::to_string(server.port()), "--timeout", "0.5"}, "");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.standardError, "quillwort: No reply within 0.5 s; the service may still be working on the request.\n");
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST(ClientRequests, SayWhenNothingListensOnThePort) {
    const std::uint16_t port = testsupport::freeLoopbackPort();
    const auto run = runClient({"status", "--port", std::to_string(port)}, "");
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.standardError, "quillwort: Nothing answers on 127.0.0.1 port " + std::to_string(port) +
                                     " (Connection refused); is quillwortd running?\n");
}

struct LocalRefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string standardInput;
    int exitStatus;
    std::string message;
};

void PrintTo(const LocalRefusalCase& refusalCase, std::ostream* out) { *out << refusalCase.name; }

class ClientLocalRefusals : public testing::TestWithParam<LocalRefusalCase> {};

// Nothing is sent: the stand-in port would record any request.
TEST_P(ClientLocalRefusals, StopBeforeSending) {
    CannedReplyServer server("OK\n", true);
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--port", std::to_string(server.port())});
    const auto run = runClient(arguments, GetParam().standardInput);
    EXPECT_EQ(run.status, GetParam().exitStatus);
    EXPECT_EQ(run.standardError.substr(0, GetParam().message.size()), GetParam().message) << run.standardError;
    EXPECT_EQ(server.request(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientLocalRefusals,
    testing::Values(
        LocalRefusalCase{"control_character_in_user", {"connect", "--user", "al\x01ice"}, "secret\n", 3,
                         "quillwort: Not sent: the service refuses this user name or password"},
        LocalRefusalCase{"control_character_in_password", {"connect", "--user", "alice"}, "se\x1b" "cret\n", 3,
                         "quillwort: Not sent: the service refuses this user name or password"},
        LocalRefusalCase{"refused_option", {"connect", "--user", "alice", "--head", "--verb 3 --up /bin/sh"},
                         "secret\n", 3,
                         "quillwort: Not sent: the command-line head names --up, an option the service does not "
                         "pass on.\n"},
        LocalRefusalCase{"end_marker_in_password", {"connect", "--user", "alice"}, "se~~cret\n", 3,
                         "quillwort: Not sent: the password cannot be carried by the request"},
        LocalRefusalCase{"empty_input", {"connect", "--user", "alice"}, "", 2,
                         "quillwort: no password: standard input is empty\n"},
        LocalRefusalCase{"missing_password_file",
                         {"connect", "--user", "alice", "--password-file", "/nonexistent/password"},
                         "secret\n",
                         2,
                         "quillwort: cannot read the password from /nonexistent/password: No such file or directory\n"},
        LocalRefusalCase{"connect_without_user", {"connect"}, "secret\n", 2,
                         "quillwort: connect needs --user NAME\n"},
        LocalRefusalCase{"unknown_argument", {"status", "--password", "secret"}, "", 2,
                         "quillwort: unknown argument '--password'\n"}),
    [](const testing::TestParamInfo<LocalRefusalCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ClientCommandLine, HelpAndVersionGoToStandardOutput) {
    const auto help = runClient({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.standardOutput.find("usage: quillwort connect --user NAME"), std::string::npos);
    EXPECT_NE(help.standardOutput.find("Exit status: 0 done"), std::string::npos);
    const auto version = runClient({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standardOutput.substr(0, 10), "quillwort ");
}

}  // namespace
