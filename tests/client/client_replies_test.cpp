// The quillwort binary against a stand-in control port: the sentence and exit status for
// every reply, for silence, for a closed connection, for a port where nothing listens, and
// the requests it sends (DETAIL to explain, DISCONNECT to end an interrupted connect).
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "client/outcome.h"
#include "control/detail_report.h"
#include "support/canned_reply_server.h"
#include "support/client_process.h"
#include "support/e2e_processes.h"
#include "support/tcp_client.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CannedReplyServer;
using testsupport::runClient;
using Answers = std::map<std::string, CannedReplyServer::Answer>;
using Words = std::vector<std::string>;

// SendTheProtocolLines compares its command with this list to decide whether to add --head, so
// connect cases there must use this very value.
const std::vector<std::string> kConnect{"connect", "--user", "alice"};
const std::vector<std::string> kDisconnect{"disconnect"};
const std::vector<std::string> kStatus{"status"};

// A DETAIL reply: the service's report with this state, process and reason.
std::string detailReply(const std::string& state, const std::string& pid, const std::string& reason) {
    // The pid and reason are spliced in as raw JSON, so a caller passes null or a number for the
    // pid, and null or a string with its own quotes for the reason. The text must end in a closing
    // brace and a newline: kDetailDnsRefused cuts off exactly these two characters to add one more
    // member to the object.
    return R"(OK,{"state":")" + state + R"(","since":1767225600,"pid":)" + pid +
           R"(,"tunnel_address":"10.8.0.2","server_address":"192.0.2.1","server_port":1194,"reason":)" +
           reason + R"(,"install_dir":"/opt/q","program":"openvpn","version":"0.1.0","origin":"launched"})" +
           "\n";
}

// This and the two reasons below carry their own double quotes, because detailReply puts the
// reason into the JSON unquoted. The j delimiter lets the text hold a parenthesis right before the
// closing quote, which would end a plain raw string.
const std::string kAuthFailure =
    R"j("connection failed: the server refused the user name or password (auth-failure)")j";
const std::string kDirectoryRefused =
    R"j("installation directory /opt/q refused: /opt/q can be changed by others than root (owner uid 1000, mode 0775)")j";
const std::string kProgramNotRunnable =
    R"j("program /opt/q/openvpn refused: the service's user (uid 998) may not run it (Permission denied)")j";
// File-scope objects are initialized from top to bottom, so this one has to stay above
// kDetailDnsRefused, which is built from it.
const std::string kDetailUp = detailReply("CONNECTED", "42", "null");
const std::string kDetailNone = detailReply("NONE", "null", "null");
// EXITING with a null pid is a failed attempt that left no process: disconnect must then say that
// there was no tunnel, although the state is not NONE.
const std::string kDetailAuthFailed = detailReply("EXITING", "null", kAuthFailure);
// A tunnel up whose DNS the resolver refused; a control character in the reason is escaped.
const std::string kDetailDnsRefused =
    kDetailUp.substr(0, kDetailUp.size() - 2) +
    R"j(,"dns":{"servers":["10.8.0.1","[fd00::53]:5353"],"domains":["corp.example","~."],)j"
    R"j("default_route":true,"applied":false,"reason":"SetLinkDomains failed: denied\u001b"}})j" +
    "\n";
// Stands for a service that does not know the request. Given for DETAIL, it makes the client fall
// back to a sentence without details; given for the main request, it is the failure itself.
const CannedReplyServer::Answer kUnknown{"ERROR,UNKNOWN_COMMAND\n"};

// "MORE" in a sentence stands for where the client says to read more.
std::string expand(std::string text) {
    // Only the first MORE is replaced, and a text without one comes back unchanged, so the
    // expected sentences of successful runs can pass through here too.
    if (const auto at = text.find("MORE"); at != std::string::npos) {
        text.replace(at, 4, client::whereToReadMore());
    }
    return text;
}

std::vector<std::string> withPort(std::vector<std::string> arguments, std::uint16_t port) {
    arguments.insert(arguments.end(), {"--port", std::to_string(port)});
    return arguments;
}

// One run of the client: what it is asked to do, what the port answers to each request word, and
// what must come out. The test body is the same for all cases, so a new reply needs only a new
// entry in the list.
struct ReplyCase {
    const char* name;
    std::vector<std::string> command;
    // Keyed by the first word of a request. A case may expect a request in requestsSent that has
    // no entry here, as status_connected does with DETAIL; the outcome must then be right without
    // a useful answer to it.
    Answers answers;
    int exitStatus;
    std::string told;  // on stdout for status 0, else on stderr after "quillwort: "
    // The order counts: disconnect has to ask DETAIL before DISCONNECT, while a failed connect
    // asks DETAIL after CONNECT.
    Words requestsSent;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// namespace of the type. Without it a failing case would be printed as the raw bytes of the
// struct.
void PrintTo(const ReplyCase& replyCase, std::ostream* out) {
    *out << replyCase.name;
}

class ClientReplies : public testing::TestWithParam<ReplyCase> {};

// Starts a server with the answers of the case, runs the real client against its port and compares
// both output streams, the exit status and the requests that arrived. The streams are compared
// whole, so an extra line fails the test as much as a wrong one.
TEST_P(ClientReplies, GiveTheirSentenceAndExitStatus) {
    const ReplyCase& replyCase = GetParam();
    CannedReplyServer server(replyCase.answers);
    // The text is the client's standard input, from which connect reads the password. It is given
    // to status and disconnect as well, whose results must not depend on it.
    const auto run = runClient(withPort(replyCase.command, server.port()), "secret\n");

    EXPECT_EQ(run.status, replyCase.exitStatus) << run.standardError;
    // A sentence goes to one stream only: success to standard output without a prefix, failure to
    // standard error with the program's name in front. The other stream must stay empty, so that a
    // script can rely on either.
    if (replyCase.exitStatus == 0) {
        EXPECT_EQ(run.standardOutput, expand(replyCase.told) + "\n");
        EXPECT_EQ(run.standardError, "");
    } else {
        EXPECT_EQ(run.standardError, "quillwort: " + expand(replyCase.told) + "\n");
        EXPECT_EQ(run.standardOutput, "");
    }
    // Compares the request words in order, without their arguments; the full lines are checked in
    // SendTheProtocolLines. It catches a needless DETAIL, such as one after a plain successful
    // connect.
    EXPECT_EQ(server.requestWords(), replyCase.requestsSent);
}

// The disconnect cases all get OK to DISCONNECT and differ only in the DETAIL reply, so their
// sentences must come from that earlier answer. In the status cases a null field leaves out its
// line: status_lines has no tunnel process, status_lines_dns no last failure. The reason in the
// latter holds the JSON escape for ESC and must be shown as \x1b, so it is decoded and then
// escaped again for the terminal. Failures that DETAIL can explain come in pairs, with and without
// a service that knows DETAIL, and both must give the same exit status.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientReplies,
    testing::Values(
        ReplyCase{"connect_ok", kConnect, {{"CONNECT", {"OK\n"}}}, 0, "The tunnel is up.", {"CONNECT"}},
        ReplyCase{"disconnect_with_tunnel",
                  kDisconnect,
                  {{"DETAIL", {kDetailUp}}, {"DISCONNECT", {"OK\n"}}},
                  0,
                  "The service has told OpenVPN to end the tunnel (its last state was CONNECTED).",
                  {"DETAIL", "DISCONNECT"}},
        ReplyCase{"disconnect_without_tunnel",
                  kDisconnect,
                  {{"DETAIL", {kDetailNone}}, {"DISCONNECT", {"OK\n"}}},
                  0,
                  "There was no tunnel to end.",
                  {"DETAIL", "DISCONNECT"}},
        ReplyCase{"disconnect_after_a_failed_attempt",
                  kDisconnect,
                  {{"DETAIL", {kDetailAuthFailed}}, {"DISCONNECT", {"OK\n"}}},
                  0,
                  "There was no tunnel to end.",
                  {"DETAIL", "DISCONNECT"}},
        ReplyCase{"disconnect_found_tunnel",
                  kDisconnect,
                  {{"DETAIL", {detailReply("RUNNING", "77", "null")}}, {"DISCONNECT", {"OK\n"}}},
                  0,
                  "The service has ended the tunnel left from its earlier run.",
                  {"DETAIL", "DISCONNECT"}},
        ReplyCase{"disconnect_older_service",
                  kDisconnect,
                  {{"DETAIL", kUnknown}, {"DISCONNECT", {"OK\n"}}},
                  0,
                  "The service has told OpenVPN to end the tunnel, if there was one.",
                  {"DETAIL", "DISCONNECT"}},
        ReplyCase{"status_connected",
                  kStatus,
                  {{"STATUS", {"OK,CONNECTED\n"}}},
                  0,
                  "The tunnel is up.",
                  {"STATUS", "DETAIL"}},
        ReplyCase{"status_none",
                  kStatus,
                  {{"STATUS", {"OK,NONE\n"}}},
                  0,
                  "No tunnel has been started since the service started.",
                  {"STATUS"}},
        ReplyCase{"status_found",
                  kStatus,
                  {{"STATUS", {"OK,RUNNING\n"}}},
                  0,
                  "A tunnel from an earlier run of the service is running; its state is not known.",
                  {"STATUS"}},
        ReplyCase{"status_lines",
                  {"status", "-v"},
                  {{"DETAIL", {kDetailAuthFailed}}},
                  0,
                  "state: EXITING\nsince: 2026-01-01 00:00:00 UTC (1767225600)\ntunnel address: 10.8.0.2\n"
                  "server address: 192.0.2.1\nserver port: 1194\nlast failure: connection failed: the server "
                  "refused "
                  "the user name or password (auth-failure)\ntunnel from: launched\ninstallation directory: "
                  "/opt/q\n"
                  "program: openvpn\nservice version: 0.1.0",
                  {"DETAIL"}},
        ReplyCase{
            "status_lines_dns",
            {"status", "-v"},
            {{"DETAIL", {kDetailDnsRefused}}},
            0,
            "state: CONNECTED\nsince: 2026-01-01 00:00:00 UTC (1767225600)\ntunnel process: 42\n"
            "tunnel address: 10.8.0.2\nserver address: 192.0.2.1\nserver port: 1194\ntunnel from: launched\n"
            "dns servers: 10.8.0.1 [fd00::53]:5353\ndns domains: corp.example ~.\ndns default route: yes\n"
            "dns applied: no (SetLinkDomains failed: denied\\x1b)\ninstallation directory: /opt/q\n"
            "program: openvpn\nservice version: 0.1.0",
            {"DETAIL"}},
        ReplyCase{"status_json_older_service",
                  {"status", "--json"},
                  {{"DETAIL", kUnknown}},
                  8,
                  "The service does not know this request (is it an older version?). MORE",
                  {"DETAIL"}},
        ReplyCase{"tunnel_failed_with_reason",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"}}, {"DETAIL", {kDetailAuthFailed}}},
                  1,
                  "The tunnel did not come up; OpenVPN's last state was EXITING. The service says: "
                  "connection failed: "
                  "the server refused the user name or password (auth-failure). MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{"tunnel_failed_older_service",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n"}}, {"DETAIL", kUnknown}},
                  1,
                  "The tunnel did not come up; OpenVPN's last state was AUTH. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{"tunnel_failed_without_state",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_FAIL_WITH_REASON:[]\n"}}, {"DETAIL", kUnknown}},
                  1,
                  "The tunnel did not come up; OpenVPN reported no state. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{
            "cmdline_rejected",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_CMDLINE_REJECTED\n"}}, {"DETAIL", {kDetailNone}}},
            3,
            "The service refused the command-line head: it holds a control character or names an option the "
            "service does not pass on. MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{
            "credentials_rejected",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_CREDENTIALS_REJECTED\n"}}, {"DETAIL", {kDetailNone}}},
            3,
            "The service refused the user name or password (a control character, a character OpenVPN cannot "
            "take, or more than it accepts). MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{"directory_missing",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_DIRECTORY_NOT_EXIST\n"}}, {"DETAIL", {kDetailNone}}},
                  4,
                  "The service's installation directory /opt/q is missing or not a directory. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{
            "directory_refused_with_its_reason",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_DIRECTORY_NOT_EXIST\n"}},
             {"DETAIL", {detailReply("NONE", "null", kDirectoryRefused)}}},
            4,
            "The service cannot use its installation: installation directory /opt/q refused: /opt/q can "
            "be changed by others than root (owner uid 1000, mode 0775). MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{
            "program_closed_to_the_service_user",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_PROGRAM_NOT_EXIST\n"}},
             {"DETAIL", {detailReply("NONE", "null", kProgramNotRunnable)}}},
            4,
            "The service cannot use its installation: program /opt/q/openvpn refused: the service's user "
            "(uid 998) may not run it (Permission denied). MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{"directory_missing_older_service",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_DIRECTORY_NOT_EXIST\n"}}},
                  4,
                  "The service's installation directory is missing or not a directory. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{
            "program_missing",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_PROGRAM_NOT_EXIST\n"}}, {"DETAIL", {kDetailNone}}},
            4,
            "There is no OpenVPN program in the service's installation directory: /opt/q/openvpn is missing. "
            "MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{"program_missing_older_service",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_PROGRAM_NOT_EXIST\n"}}, {"DETAIL", kUnknown}},
                  4,
                  "There is no OpenVPN program in the service's installation directory. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{"old_instance",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_OLD_INSTANCE_RUNNING\n"}}, {"DETAIL", {kDetailNone}}},
                  5,
                  "An OpenVPN process from before would not end, so no tunnel was started. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{
            "instance_not_running",
            kConnect,
            {{"CONNECT", {"ERROR,VPN_INSTANCE_NOT_RUNNING\n"}},
             {"DETAIL", {detailReply("NONE", "null", R"("the tunnel program exited with status 1")")}}},
            5,
            "OpenVPN (/opt/q/openvpn) was started but did not keep running; check /opt/q/client.ovpn. The "
            "service says: the tunnel program exited with status 1. MORE",
            {"CONNECT", "DETAIL"}},
        ReplyCase{"instance_not_running_older_service",
                  kConnect,
                  {{"CONNECT", {"ERROR,VPN_INSTANCE_NOT_RUNNING\n"}}, {"DETAIL", kUnknown}},
                  5,
                  "OpenVPN was started but did not keep running; check the client.ovpn in the service's "
                  "installation "
                  "directory. MORE",
                  {"CONNECT", "DETAIL"}},
        ReplyCase{"unknown_command",
                  kStatus,
                  {{"STATUS", kUnknown}},
                  8,
                  "The service does not know this request (is it an older version?). MORE",
                  {"STATUS"}},
        ReplyCase{"closed_without_reply",
                  kConnect,
                  {{"CONNECT", {std::nullopt}}, {"DETAIL", {kDetailUp}}},
                  7,
                  "The service closed the connection without a reply (as it does when a newer connect "
                  "replaces this "
                  "one). MORE",
                  {"CONNECT", "DETAIL"}},
        // A service that stops (or is killed) during the connect no longer answers afterwards.
        ReplyCase{"closed_by_a_service_gone",
                  kConnect,
                  {{"CONNECT", {std::nullopt, false, true}}},
                  7,
                  "The service closed the connection without a reply and no longer answers: it stopped or "
                  "ended before the tunnel came up. MORE",
                  {"CONNECT"}}),
    [](const testing::TestParamInfo<ReplyCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A reply the protocol does not list for the request sent is not believed, and what it
// holds reaches the terminal escaped.
struct StrangeReplyCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> command;
    // The one request that gets the strange reply. For disconnect this is DISCONNECT, so the
    // DETAIL asked before it has no answer set and must not change the outcome.
    std::string request;
    // The raw bytes sent, with the newline that ends a reply.
    std::string reply;
    // Without the ending newline and with control characters as visible escapes. A reply of
    // harmless characters is shown as it came.
    std::string shown;  // as the sentence shows it
};

// Prints the name alone, which also keeps the raw control characters of some replies out of the
// test log.
void PrintTo(const StrangeReplyCase& replyCase, std::ostream* out) {
    *out << replyCase.name;
}

class ClientStrangeReplies : public testing::TestWithParam<StrangeReplyCase> {};

// A reply that parses badly, or that belongs to another request, must lead to exit status 8 with
// the reply quoted. The success sentence must not appear, even where the reply begins with OK.
TEST_P(ClientStrangeReplies, AreNotUnderstood) {
    const StrangeReplyCase& replyCase = GetParam();
    CannedReplyServer server(Answers{{replyCase.request, {replyCase.reply}}});
    const auto run = runClient(withPort(replyCase.command, server.port()), "secret\n");
    EXPECT_EQ(run.status, 8);
    // Equality over the whole stream also shows that no raw control byte got through next to its
    // escaped form.
    EXPECT_EQ(
        run.standardError,
        "quillwort: " + expand("The service's reply is not understood: " + replyCase.shown + " MORE") + "\n");
    EXPECT_EQ(run.standardOutput, "");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ClientStrangeReplies,
    testing::Values(
        StrangeReplyCase{"state_word_to_connect", kConnect, "CONNECT", "OK,EXITING\n", "OK,EXITING"},
        StrangeReplyCase{"bare_ok_to_status", kStatus, "STATUS", "OK\n", "OK"},
        StrangeReplyCase{"unknown_word_to_status", kStatus, "STATUS", "OK,X\n", "OK,X"},
        StrangeReplyCase{"word_to_disconnect", kDisconnect, "DISCONNECT", "OK,NONE\n", "OK,NONE"},
        StrangeReplyCase{"unknown_state_in_failure", kConnect, "CONNECT",
                         "ERROR,VPN_FAIL_WITH_REASON:[OWNED]\n", "ERROR,VPN_FAIL_WITH_REASON:[OWNED]"},
        StrangeReplyCase{"connect_error_to_status", kStatus, "STATUS", "ERROR,VPN_PROGRAM_NOT_EXIST\n",
                         "ERROR,VPN_PROGRAM_NOT_EXIST"},
        StrangeReplyCase{
            "not_json_to_detail", {"status", "-v"}, "DETAIL", "OK,{\"state\":\n", "OK,{\"state\":"},
        StrangeReplyCase{"terminal_controls", kStatus, "STATUS", "\x1b[2J\x1b]0;owned\a\n",
                         "\\x1b[2J\\x1b]0;owned\\x07"},
        StrangeReplyCase{"unicode_controls", kStatus, "STATUS", "OK,\xe2\x80\xae\xc2\x85\xe2\x80\xa8\x9b\n",
                         "OK,\\u202e\\u0085\\u2028\\x9b"},
        StrangeReplyCase{"carriage_return", kStatus, "STATUS", "OK,CONNECTED\r\n", "OK,CONNECTED\\x0d"}),
    [](const testing::TestParamInfo<StrangeReplyCase>& caseInfo) {
        // The name is a C string and the name generator has to return a std::string.
        return std::string(caseInfo.param.name);
    });

// Checks two things about the JSON printed for scripts: it holds no raw control or direction
// characters, and reading it back gives the same values, so the escaping has lost nothing.
TEST(ClientStatus, PrintsTheDetailObjectAsOneLineOfJson) {
    // A right-to-left override, an escape and a NEL as JSON escapes, and the override as it is.
    CannedReplyServer server(Answers{{"DETAIL",
                                      {detailReply("EXITING", "null",
                                                   R"("\u202e\u001b[2J \u0085)"
                                                   "\xe2\x80\xae\"")}}});
    const auto run = runClient(withPort({"status", "--json"}, server.port()), "");
    // Stops here on failure, since the later checks would only report follow-up errors; the next
    // check likewise makes sure that there is a last character to cut off.
    ASSERT_EQ(run.status, 0) << run.standardError;
    ASSERT_TRUE(run.standardOutput.ends_with("}\n"));
    const std::string json = run.standardOutput.substr(0, run.standardOutput.size() - 1);
    // With the ending newline cut off, no line break may remain, or the output would be more than
    // one line. ESC must appear only as a JSON escape.
    EXPECT_EQ(json.find_first_of("\n\r\x1b"), std::string::npos);
    // The service sent one override escaped and one as raw bytes; neither may be printed raw.
    EXPECT_EQ(json.find("\xe2\x80\xae"), std::string::npos);
    // Uses the parser of the control code rather than comparing text, so the test does not depend
    // on the order of the members or on how an escape is spelled.
    const auto report = control::parseDetailJson(json);
    ASSERT_TRUE(report) << json;
    EXPECT_EQ(report->state, "EXITING");
    // Both overrides come back as the same three bytes, whether they were sent escaped or raw, and
    // the escaped U+0085 becomes its two-byte UTF-8 form C2 85.
    EXPECT_EQ(report->failureReason, "\xe2\x80\xae\x1b[2J \xc2\x85\xe2\x80\xae");
    EXPECT_EQ(report->installDirectory, "/opt/q");
    EXPECT_EQ(report->serverPort, 1194);
}

// Compares the exact bytes of the request lines, which the other tests reduce to their first word.
// A change to a separator or a field name in the client shows up here.
TEST(ClientRequests, SendTheProtocolLines) {
    for (const auto& [command, line] :
         {std::pair{kConnect,
                    std::string("CONNECT~~~~logonname=alice~~~~pass=secret~~~~comdline=--verb 3~~\n")},
          std::pair{kStatus, std::string("STATUS\n")},
          std::pair{std::vector<std::string>{"status", "--json"}, std::string("DETAIL\n")}}) {
        // A new server for each command, so its list of requests starts empty. The answers are
        // chosen to need no follow-up: OK ends a connect and OK,NONE ends a status without a
        // DETAIL, which leaves exactly one line to compare.
        CannedReplyServer server(
            Answers{{"CONNECT", {"OK\n"}}, {"STATUS", {"OK,NONE\n"}}, {"DETAIL", {kDetailNone}}});
        std::vector<std::string> arguments = withPort(command, server.port());
        // Only the connect run gets a head; its two words are one argument and must arrive unsplit
        // as comdline=--verb 3.
        if (command == kConnect) {
            arguments.insert(arguments.end(), {"--head", "--verb 3"});
        }
        // The password line ends as a Windows file would have it. The expected request holds
        // pass=secret, so the carriage return must be removed together with the newline.
        EXPECT_EQ(runClient(arguments, "secret\r\n").status, 0);
        EXPECT_EQ(server.requests(), std::vector<std::string>{line});
    }
}

TEST(ClientRequests, GiveUpWhenNoReplyComesWithinTheTimeout) {
    // No reply, and the connection is held open. If it were closed instead, the client would
    // report the closed connection at once and the timeout would not be tested.
    CannedReplyServer server(Answers{{"STATUS", {std::nullopt, true}}});
    // A steady clock, because a change of the system time during the test must not alter the
    // measured span. The span includes starting the client, so it can only be longer than the
    // client's own wait.
    const auto started = std::chrono::steady_clock::now();
    const auto run = runClient(withPort({"status", "--timeout", "0.5"}, server.port()), "");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The same status as for a connection closed without a reply; the sentence tells the two
    // apart. The limit is repeated in it as it was given, 0.5 s.
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.standardError,
              "quillwort: " +
                  expand("No reply within 0.5 s; the service may still be working on the request. MORE") +
                  "\n");
    // At its own time limit, not at some later event: ten times the limit is far more than
    // starting the client takes on a busy machine.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(ClientRequests, SayWhenNothingListensOnThePort) {
    // The port is free when it is picked and the test starts no server on it, so the connection
    // attempt is refused instead of being left to time out.
    const std::uint16_t port = testsupport::freeLoopbackPort();
    const auto run = runClient(withPort({"status"}, port), "");
    // Status 6 differs from the 7 of a service that took the request but did not answer: here
    // nothing was sent. The text in parentheses is the system's own message for the error.
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.standardError, "quillwort: " +
                                     expand("Nothing answers on 127.0.0.1 port " + std::to_string(port) +
                                            " (Connection refused); is quillwortd running? MORE") +
                                     "\n");
}

// A connect that is interrupted or times out while its CONNECT waits says so at once and
// sends DISCONNECT, so that the attempt it started does not come up later; it waits for that
// DISCONNECT's reply unless interrupted again.
struct CancelCase {
    const char* name;
    int signal;  // 0: the timeout ends the wait
    // CONNECT is held in each case, so that the client is still waiting when the signal or the
    // timeout comes; the cases vary what DISCONNECT gets.
    Answers answers;
    bool signalAgain;  // once the DISCONNECT has arrived
    // After a signal this is 128 plus its number, as shells report it: 130 for SIGINT (2) and 143
    // for SIGTERM (15). The timeout keeps the 7 of an unanswered request. The answer to DISCONNECT
    // does not change it.
    int exitStatus;
    // Compared as written, without replacing MORE; only the final sentence points to where to read
    // more.
    std::string said;  // at once, on stderr after "quillwort: "
    std::string told;  // at the end
};

// Same purpose as the other PrintTo functions: a failing case is listed by its name.
void PrintTo(const CancelCase& cancelCase, std::ostream* out) {
    *out << cancelCase.name;
}

class ClientCancelledConnect : public testing::TestWithParam<CancelCase> {};

// Waits until the stand-in port has received this many requests.
bool waitForRequests(CannedReplyServer& server, std::size_t count) {
    // The count is a minimum, so a further request arriving between two looks does not make the
    // wait miss its moment. The limit keeps a client that sends nothing from hanging the test.
    return testsupport::waitUntil(10s, [&] { return server.requests().size() >= count; });
}

// Interrupts a waiting connect, or lets it time out, and checks that it sends DISCONNECT, says so
// in two lines and exits with the status of what ended the wait. The callback given to runClient
// gets the client's process id and sends the signals while the client runs.
TEST_P(ClientCancelledConnect, EndsTheAttemptItStarted) {
    const CancelCase& cancelCase = GetParam();
    CannedReplyServer server(cancelCase.answers);
    // Set inside the callback just before the second signal and read after the client has ended;
    // it is left at zero, and not read, in cases without a second signal.
    std::chrono::steady_clock::time_point signalledAgain{};
    // Signal cases get 30 seconds so that the signal, not the timeout, ends the wait. The timeout
    // case gets 0.5 seconds to keep the test short.
    const auto run =
        runClient(withPort({"connect", "--user", "alice", "--timeout", cancelCase.signal ? "30" : "0.5"},
                           server.port()),
                  "secret\n", [&](int pid) {
                      if (cancelCase.signal == 0) {
                          return;
                      }
                      // The signal must not be sent before CONNECT has arrived: an earlier one
                      // could hit the client before it has an attempt to end, and no DISCONNECT
                      // would follow. A failed assertion leaves only this callback; the checks
                      // after the run still take place.
                      ASSERT_TRUE(waitForRequests(server, 1));
                      ::kill(pid, cancelCase.signal);
                      if (cancelCase.signalAgain) {
                          // The second request is the DISCONNECT. Waiting for it makes sure that
                          // the second signal falls into the wait for its reply, and is not taken
                          // together with the first.
                          ASSERT_TRUE(waitForRequests(server, 2));
                          // Taken before the signal is sent, so the span measured below covers its
                          // delivery and the end of the client.
                          signalledAgain = std::chrono::steady_clock::now();
                          ::kill(pid, cancelCase.signal);
                      }
                  });
    EXPECT_EQ(run.status, cancelCase.exitStatus);
    // The first line has to come before the final sentence, and nothing may stand between or after
    // them.
    EXPECT_EQ(run.standardError,
              "quillwort: " + cancelCase.said + "\nquillwort: " + expand(cancelCase.told) + "\n");
    // No DETAIL is asked for, unlike after a failed connect, and the second signal must not cause
    // a second DISCONNECT.
    EXPECT_EQ(server.requestWords(), (Words{"CONNECT", "DISCONNECT"}));
    if (cancelCase.signalAgain) {
        // Not the ten seconds the DISCONNECT's reply would otherwise be waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - signalledAgain, 3s);
    }
}

// The common end of the final sentence when DISCONNECT got OK; each case puts its own cause in
// front. MORE is replaced later in the test body.
const std::string kEnded =
    "DISCONNECT sent, so that the attempt does not come up later; the service answered OK. MORE";
// Used both when the connection closes without a reply and when the user stops waiting: in either
// case the client cannot say that the attempt has ended, only that it asked for it.
const std::string kNotAnswered =
    "DISCONNECT sent, so that the attempt does not come up later; the service has not answered it yet. MORE";
// The request is taken and the connection left open without a reply. With the nullopt alone, as in
// disconnect_unanswered, the connection is closed instead.
const CannedReplyServer::Answer kHeld{std::nullopt, true};

// The first three cases change only the cause and so the exit status and the wording. The last two
// leave DISCONNECT without an answer: once because the connection closes, once because it is held
// and a second signal ends the wait. Both must end in the same sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCancelledConnect,
    testing::Values(CancelCase{"ctrl_c",
                               SIGINT,
                               {{"CONNECT", kHeld}, {"DISCONNECT", {"OK\n"}}},
                               false,
                               130,
                               "interrupted by SIGINT: disconnecting\u2026 (Ctrl-C to stop waiting)",
                               "Interrupted by SIGINT while waiting for the tunnel. " + kEnded},
                    CancelCase{"sigterm",
                               SIGTERM,
                               {{"CONNECT", kHeld}, {"DISCONNECT", {"OK\n"}}},
                               false,
                               143,
                               "interrupted by SIGTERM: disconnecting\u2026 (Ctrl-C to stop waiting)",
                               "Interrupted by SIGTERM while waiting for the tunnel. " + kEnded},
                    CancelCase{"timeout",
                               0,
                               {{"CONNECT", kHeld}, {"DISCONNECT", {"OK\n"}}},
                               false,
                               7,
                               "no reply within 0.5 s: disconnecting\u2026 (Ctrl-C to stop waiting)",
                               "No reply within 0.5 s. " + kEnded},
                    CancelCase{"disconnect_unanswered",
                               SIGINT,
                               {{"CONNECT", kHeld}, {"DISCONNECT", {std::nullopt}}},
                               false,
                               130,
                               "interrupted by SIGINT: disconnecting\u2026 (Ctrl-C to stop waiting)",
                               "Interrupted by SIGINT while waiting for the tunnel. " + kNotAnswered},
                    CancelCase{"second_ctrl_c_stops_the_wait_for_the_disconnect",
                               SIGINT,
                               {{"CONNECT", kHeld}, {"DISCONNECT", kHeld}},
                               true,
                               130,
                               "interrupted by SIGINT: disconnecting\u2026 (Ctrl-C to stop waiting)",
                               "Interrupted by SIGINT while waiting for the tunnel. " + kNotAnswered}),
    [](const testing::TestParamInfo<CancelCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A run that the client has to refuse by itself, from its arguments and its standard input alone.
struct LocalRefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    // What connect reads as the password. Cases about a missing --user or a wrong option still
    // supply one, so that an empty input cannot be the cause of their failure.
    std::string standardInput;
    // 3 where the service would refuse the values or the request cannot carry them, the same
    // status as for a refusal by the service; 2 for a wrong command line or a password that cannot
    // be read.
    int exitStatus;
    // Only the beginning of standard error is compared, so help may follow. A message given with
    // its newline also fixes where the first line ends.
    std::string message;
};

void PrintTo(const LocalRefusalCase& refusalCase, std::ostream* out) {
    *out << refusalCase.name;
}

class ClientLocalRefusals : public testing::TestWithParam<LocalRefusalCase> {};

// Nothing is sent: the stand-in port would record any request.
TEST_P(ClientLocalRefusals, StopBeforeSending) {
    // The port would answer OK, so a client that sent the request after all would exit with 0 and
    // fail the test twice: by its status and by the recorded request.
    CannedReplyServer server(Answers{{"CONNECT", {"OK\n"}}});
    const auto run = runClient(withPort(GetParam().arguments, server.port()), GetParam().standardInput);
    EXPECT_EQ(run.status, GetParam().exitStatus);
    // Taking at most the length of the message also works when the output is shorter: the
    // comparison then fails, and the full output is printed with it.
    EXPECT_EQ(run.standardError.substr(0, GetParam().message.size()), GetParam().message)
        << run.standardError;
    EXPECT_EQ(server.requests(), Words{});
}

// The ESC in the password case is followed by a split string, because a hex escape takes every hex
// digit after it and would swallow the c of cret; the i after \x01 is no hex digit and needs no
// split. Two tildes end the request line, so a password holding them would be cut short there. In
// refused_option only --up is named, so --verb before it must have passed. The message for
// --password ends right after the option's name, which keeps the value typed after it out of that
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientLocalRefusals,
    testing::Values(
        LocalRefusalCase{"control_character_in_user",
                         {"connect", "--user", "al\x01ice"},
                         "secret\n",
                         3,
                         "quillwort: Not sent: the service refuses this user name or password"},
        LocalRefusalCase{"control_character_in_password",
                         {"connect", "--user", "alice"},
                         "se\x1b"
                         "cret\n",
                         3,
                         "quillwort: Not sent: the service refuses this user name or password"},
        LocalRefusalCase{
            "refused_option",
            {"connect", "--user", "alice", "--head", "--verb 3 --up /bin/sh"},
            "secret\n",
            3,
            "quillwort: Not sent: the command-line head names --up, an option the service does not "
            "pass on.\n"},
        LocalRefusalCase{"end_marker_in_password",
                         {"connect", "--user", "alice"},
                         "se~~cret\n",
                         3,
                         "quillwort: Not sent: the password cannot be carried by the request"},
        // The service would refuse them: longer than OpenVPN takes one parameter.
        LocalRefusalCase{"password_of_300",
                         {"connect", "--user", "alice"},
                         std::string(300, 'p') + "\n",
                         3,
                         "quillwort: Not sent: the password is longer than the 255 bytes OpenVPN takes"},
        LocalRefusalCase{"user_name_of_300",
                         {"connect", "--user", std::string(300, 'u')},
                         "secret\n",
                         3,
                         "quillwort: Not sent: the user name is longer than the 255 bytes OpenVPN takes"},
        LocalRefusalCase{"empty_input",
                         {"connect", "--user", "alice"},
                         "",
                         2,
                         "quillwort: no password: standard input is empty\n"},
        LocalRefusalCase{
            "missing_password_file",
            {"connect", "--user", "alice", "--password-file", "/nonexistent/password"},
            "secret\n",
            2,
            "quillwort: cannot read the password from /nonexistent/password: No such file or directory\n"},
        LocalRefusalCase{
            "connect_without_user", {"connect"}, "secret\n", 2, "quillwort: connect needs --user NAME\n"},
        LocalRefusalCase{"json_for_connect",
                         {"connect", "--user", "alice", "--json"},
                         "secret\n",
                         2,
                         "quillwort: --json and -v belong to status\n"},
        LocalRefusalCase{"unknown_argument",
                         {"status", "--password", "secret"},
                         "",
                         2,
                         "quillwort: unknown argument '--password'\n"}),
    [](const testing::TestParamInfo<LocalRefusalCase>& caseInfo) {
        // As in the other lists, the names must be unique and usable as part of a test name.
        return std::string(caseInfo.param.name);
    });

// Neither call needs a service or a port. Both must succeed and write to standard output, so that
// they can be piped or captured.
TEST(ClientCommandLine, HelpAndVersionGoToStandardOutput) {
    const auto help = runClient({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    // Looks for two passages, the usage line and the list of exit statuses, so that the rest of
    // the help can be reworded without touching this test.
    EXPECT_NE(help.standardOutput.find("usage: quillwort connect --user NAME"), std::string::npos);
    EXPECT_NE(help.standardOutput.find("Exit status: 0 done"), std::string::npos);
    const auto version = runClient({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    // Ten characters are the nine letters of the name and the space after it. The version number
    // itself is left open, so a new release does not break the test.
    EXPECT_EQ(version.standardOutput.substr(0, 10), "quillwort ");
}

}  // namespace
