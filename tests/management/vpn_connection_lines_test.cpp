// What the management client sends for each line OpenVPN's interface sends it.
#include <algorithm>

#include "connection_fixture.h"
#include "management/credential_text.h"
#include "platform/management_socket.h"
#include "platform/run_loop.h"

namespace managementtest {
namespace {

using LinesTest = ConnectionTest;

// The fake peer has sent nothing at this point, so the dialogue goes out without waiting for a
// prompt, and the state is still the initial SLEEP.
TEST_F(LinesTest, OpeningDialogueIsTheFirstThingSent) {
    connectAndAttach();
    EXPECT_EQ(connection_->state(), "SLEEP");
    ASSERT_TRUE(fake_->waitForConnections());
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(fake_->received(), kOpeningDialogue);
}

// Sent alone, so that it is all that is buffered when the line reader looks.
TEST_F(LinesTest, PasswordPromptAloneIsAnswered) {
    connectAndOpen();
    fake_->send("ENTER PASSWORD:");
    const std::string expected = std::string(kManagementPassword) + "\r\n" + kHoldRelease;
    // waitForReceived counts from the start of the connection, so the opening dialogue is part of
    // the sum, while takeNewBytes returns only what came after the bytes already taken.
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size() + expected.size()));
    EXPECT_EQ(takeNewBytes(), expected);
}

// The prompt has no line end, yet it is taken as a line whatever its case, and the log shows it
// with a ">" put in front. Only the comparison that decides on the answer is case-sensitive.
TEST_F(LinesTest, PasswordPromptInLowerCaseIsReadButNotAnswered) {
    connectAndOpen();
    fake_->send("enter password:");
    // Nothing a peer sees tells that a line was read and left unanswered: the log does.
    ASSERT_TRUE(
        testsupport::runLoopUntil([&] { return log_.contains("we have process line=[>enter password:]"); }));
    expectAnswer("", "");
}

// One byte after the colon is enough to make the reader wait for a line end. Once "\r\n" completes
// it, the line has no leading ">" and so gets no password.
TEST_F(LinesTest, PasswordPromptFollowedByMoreBytesIsAnOrdinaryLine) {
    connectAndOpen();
    fake_->send("ENTER PASSWORD:x");
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains("data Avaiable in vpn connection"); }));
    expectAnswer("\r\n", "");
}

// The text before the colon must match exactly, case included, and the colon must be there; what
// follows it does not matter. The password is always followed by the hold release in the same
// answer, without waiting for "SUCCESS: password is correct".
TEST_F(LinesTest, NotificationsAskingForThePasswordOrTheHold) {
    connectAndOpen();
    const std::string passwordAnswer = std::string(kManagementPassword) + "\r\n" + kHoldRelease;
    const struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {">ENTER PASSWORD:\r\n", passwordAnswer},
        {">Enter Management Password:\r\n", passwordAnswer},
        {">HOLD:Waiting for hold release:0\r\n", kHoldRelease},
        {">HOLD:\r\n", kHoldRelease},
        {">hold:Waiting\r\n", ""},
        {">Enter Management Password\r\n", ""},  // no colon: only logged
        {">INFO:OpenVPN Management Interface Version 5\r\n", ""},
        {"SUCCESS: password is correct\r\n", ""},
        {"ERROR: unknown command, enter 'help' for more options\r\n", ""},
    };
    for (const auto& c : cases) {
        expectAnswer(c.line, c.answer);
    }
}

// CR LF, a lone CR and a lone LF each end one of the three lines. The line ends left over make
// empty lines, which get no answer, so exactly three releases are expected.
TEST_F(LinesTest, EveryKindOfLineEndEndsALine) {
    connectAndOpen();
    expectAnswer(">HOLD:a\r\n>HOLD:b\r>HOLD:c\n\r\n\n", kHoldRelease + kHoldRelease + kHoldRelease);
}

// A CR at the end of a read completes the line at once instead of waiting for a possible LF. The
// LF that follows must then not cause a second release.
TEST_F(LinesTest, CarriageReturnEndingOneReadAndLineFeedStartingTheNext) {
    connectAndOpen();
    fake_->send(">HOLD:a\r");
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size() + kHoldRelease.size()));
    EXPECT_EQ(takeNewBytes(), kHoldRelease);
    expectAnswer("\n", "");
}

TEST_F(LinesTest, LineSplitAcrossReadsComesOutWhole) {
    connectAndOpen();
    const auto dataEvents = [&] {
        const auto& lines = log_.lines();
        return std::count(lines.begin(), lines.end(), "data Avaiable in vpn connection");
    };
    for (const char* piece : {">HO", "LD:wai", "ting"}) {
        const auto before = dataEvents();
        fake_->send(piece);
        // Each piece must be seen as a data event of its own before the next is sent; otherwise
        // the socket could merge the pieces into one read and the test would no longer cover a
        // split line.
        ASSERT_TRUE(testsupport::runLoopUntil([&] { return dataEvents() > before; }));
    }
    expectAnswer("\r\n", kHoldRelease);
}

TEST_F(LinesTest, SeveralLinesOfOneReadAreHandledInOrderAfterTheEvent) {
    connectAndOpen();
    fake_->send(">STATE:1,WAIT,\r\n>STATE:2,AUTH,\r\nSUCCESS: pid=42\r\n>STATE:3,CONNE");
    // The pid line comes after both complete state lines, so once it is handled they are too. The
    // unfinished ">STATE:3,CONNE" must stay buffered, which is why the state is still AUTH.
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_->pid() == 42; }));
    EXPECT_EQ(connection_->state(), "AUTH");
    expectAnswer("CTED,\r\n", "");
    EXPECT_EQ(connection_->state(), "CONNECTED");
}

// Backslash and quote each get a backslash in front, so a"b\c is sent as a\"b\\c, and UTF-8 C3 A9
// becomes the single byte E9. User name and password are judged separately: when one is refused,
// the other is still sent. Empty strings count as credentials and are sent as "".
TEST_F(LinesTest, CredentialsAreEscapedAndSentAsIsoLatin1) {
    connectAndOpen();
    const struct {
        const char* username;
        const char* password;
        std::string sent;
    } cases[] = {
        {"alice", "plain", "username \"Auth\" \"alice\"\r\npassword \"Auth\" \"plain\"\r\n"},
        {"a\"b\\c", "x", "username \"Auth\" \"a\\\"b\\\\c\"\r\npassword \"Auth\" \"x\"\r\n"},
        {"\\\"", "\"\\", "username \"Auth\" \"\\\\\\\"\"\r\npassword \"Auth\" \"\\\"\\\\\"\r\n"},
        {"ren\xC3\xA9", "\xC3\xBF", "username \"Auth\" \"ren\xE9\"\r\npassword \"Auth\" \"\xFF\"\r\n"},
        {"\xE2\x82\xAC", "pw", "password \"Auth\" \"pw\"\r\n"},  // no ISO Latin-1 form
        {"bob", "pw\r\nsignal SIGTERM", "username \"Auth\" \"bob\"\r\n"},
        {"bob", "pw\nexit", "username \"Auth\" \"bob\"\r\n"},
        {"bob\rhold off", "pw", "password \"Auth\" \"pw\"\r\n"},
        {"", "", "username \"Auth\" \"\"\r\npassword \"Auth\" \"\"\r\n"},
    };
    for (const auto& c : cases) {
        connection_->setCredential(c.username, platform::Secret(c.password));
        SCOPED_TRACE(c.username);
        expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n", c.sent);
    }
    // The explicit length of 7 keeps the zero byte and the "exit" after it; built from the literal
    // alone, the string would end at "pw".
    const std::string withZero("pw\0exit", 7);
    connection_->setCredential("bob", platform::Secret(withZero));
    expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n", "username \"Auth\" \"bob\"\r\n");
    EXPECT_TRUE(log_.contains("Refused to send the Auth password: it holds a line break or a zero byte"));
    EXPECT_TRUE(log_.contains("Refused to send the Auth username: it holds a line break or a zero byte"));
    EXPECT_FALSE(log_.contains("hold off")) << "a refused credential must not be logged";
    EXPECT_FALSE(log_.contains("signal SIGTERM")) << "a refused credential must not be logged";
}

// A longer parameter would be refused, and echoed into the log with OpenVPN's error; a line
// longer than OpenVPN's line buffer would have its tail read as a command of its own.
TEST_F(LinesTest, CredentialsLongerThanOneManagementParameterAreNotSent) {
    connectAndOpen();
    // The limit applies to the escaped form: 127 quotes become 254 bytes, and the "x" makes 255,
    // the longest that is sent. The password reaches 255 with nothing to escape.
    const std::string atTheLimit = std::string(127, '"') + "x";
    connection_->setCredential(atTheLimit, platform::Secret(std::string(255, 'p')));
    expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n",
                 "username \"Auth\" \"" + std::string(management::escapeForManagement(atTheLimit).reveal()) +
                     "\"\r\npassword \"Auth\" \"" + std::string(255, 'p') + "\"\r\n");

    // The password is only 128 bytes as typed but 256 once escaped, one too many. The user name is
    // 1016 bytes without any escaping. Both are refused, so nothing at all is sent.
    connection_->setCredential(std::string(1000, 'A') + "signal SIGTERM #",
                               platform::Secret(std::string(128, '"')));
    expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n", "");
    EXPECT_TRUE(
        log_.contains("Refused to send the Auth username: it is longer than one management parameter"));
    EXPECT_TRUE(
        log_.contains("Refused to send the Auth password: it is longer than one management parameter"));
    EXPECT_FALSE(log_.contains("signal SIGTERM")) << "a refused credential must not be logged";
}

// A private key request is recognised but left unanswered, whereas a failed verification and a
// request for the user name alone are logged as unrecognized. None of them changes the requested
// state.
TEST_F(LinesTest, PasswordRequestsThatAreNotForAuthCredentials) {
    connectAndOpen();
    expectAnswer(">PASSWORD:Need 'Private Key' password\r\n", "");
    EXPECT_FALSE(log_.contains("Unrecognized PASSWORD command"));

    expectAnswer(">PASSWORD:Verification Failed: 'Auth'\r\n", "");
    EXPECT_TRUE(
        log_.contains("Unrecognized PASSWORD command from OpenVPN management interface has been ignored:\n"
                      ">PASSWORD:Verification Failed: 'Auth'"));
    // The message just checked starts with the same words, so without clearing the log the next
    // check would pass on the old entry.
    log_.clear();
    expectAnswer(">PASSWORD:Need 'Auth' username\r\n", "");
    EXPECT_TRUE(log_.contains("Unrecognized PASSWORD command"));
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
}

// A missing password differs from an empty one: an empty one is sent as "", while std::nullopt
// makes the client give up the tunnel and ask for EXITING.
TEST_F(LinesTest, MissingCredentialsEndTheTunnelInstead) {
    connectAndOpen();
    connection_->setCredential("alice", std::nullopt);
    expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n", "signal SIGTERM\r\n");
    EXPECT_EQ(connection_->requestedState(), "EXITING");
}

TEST_F(LinesTest, StateReportsKeepTheKnownWords) {
    connectAndOpen();
    // WAIT has to stay last in this list, because the ignored lines below are checked against the
    // state it leaves behind.
    for (const char* word : {"ADD_ROUTES", "ASSIGN_IP", "AUTH", "CONNECTED", "CONNECTING", "GET_CONFIG",
                             "RECONNECTING", "RESOLVE", "SLEEP", "TCP_CONNECT", "UDP_CONNECT", "WAIT"}) {
        expectAnswer(std::string(">STATE:1797539258,") + word + ",,,,\r\n", "");
        EXPECT_EQ(connection_->state(), word);
    }
    // The state is the whole second comma-separated field of a line starting with exactly
    // ">STATE:". Other case, added spaces, an unknown word, an empty or missing second field, or
    // another prefix leaves the state alone.
    for (const char* ignored :
         {">STATE:1,connected,\r\n", ">STATE:1,CONNECTED ,\r\n", ">STATE:1, CONNECTED\r\n",
          ">STATE:1,FOO,\r\n", ">STATE:1,,CONNECTED\r\n", ">STATE:CONNECTED\r\n",
          "1797539258,CONNECTED,,,,,,\r\n", ">LOG:1,CONNECTED,\r\n", ">STATE :1,CONNECTED,\r\n",
          ">state:1,CONNECTED,\r\n"}) {
        expectAnswer(ignored, "");
        EXPECT_EQ(connection_->state(), "WAIT") << ignored;
    }
    // The comma after the word is optional: the field may also end with the line.
    expectAnswer(">STATE:2,CONNECTED\r\n", "");
    EXPECT_TRUE(connection_->isConnected());
}

TEST_F(LinesTest, ExitingReportSaysExitAndClosesTheConnection) {
    connectAndOpen();
    // Sets a non-zero process id first, so that the later check for 0 shows that closing cleared
    // it.
    expectAnswer("SUCCESS: pid=6292\r\n>STATE:1,CONNECTED,\r\n", "");
    // All three lines arrive together. Handling stops at EXITING, so the late hold notification is
    // not answered and "exit" is the only thing sent.
    fake_->send("SUCCESS: signal SIGTERM thrown\r\n>STATE:1797539261,EXITING,SIGTERM,,,,,\r\n>HOLD:late\r\n");
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
    EXPECT_EQ(connection_->state(), "EXITING");
    EXPECT_EQ(connection_->pid(), 0);
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_FALSE(connection_->isHookedup());
    // Connection and socket refer to each other while attached. The weak pointer expires only if
    // closing broke that cycle, so that dropping the test's own reference destroys the connection.
    std::weak_ptr<management::VPN_connection> watched = connection_;
    connection_.reset();
    EXPECT_TRUE(watched.expired()) << "the connection still holds a socket that holds it";
}

// Only a line that begins with "SUCCESS: pid=" changes the process id. The same text inside an
// INFO line, or "pid is" without the equals sign, keeps 6292, while an empty value gives 0.
TEST_F(LinesTest, ProcessIdComesFromTheReplyToPid) {
    connectAndOpen();
    expectAnswer("SUCCESS: pid=6292\r\n", "");
    EXPECT_EQ(connection_->pid(), 6292);
    expectAnswer(">INFO:SUCCESS: pid=99\r\nSUCCESS: pid is\r\n", "");
    EXPECT_EQ(connection_->pid(), 6292);
    expectAnswer("SUCCESS: pid=\r\n", "");
    EXPECT_EQ(connection_->pid(), 0);
}

TEST_F(LinesTest, ByteCountLinesNeverReachTheLineHandling) {
    // Attaches without completing the opening, since the test needs a connection that is still
    // trying to hook up; the flag would otherwise tell nothing about the byte-count lines.
    connectAndAttach();
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    takeNewBytes();
    fake_->send(">BYTECOUNT:1024,2048\r\n>BYTECOUNT_CLI:1,3,4\r\n");
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains(">>> >BYTECOUNT_CLI:1,3,4"); }));
    bool postedAfterwardsRan = false;  // runs after anything the event posted
    platform::postToMainRunLoop([&] { postedAfterwardsRan = true; });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return postedAfterwardsRan; }));
    EXPECT_TRUE(connection_->tryingToHookup()) << "a byte-count line was handled as a line";
    EXPECT_FALSE(connection_->isHookedup());
    expectAnswer(">BYTECOUNT:1,2\r\n", "");
    // Both flags have changed by the end of this exchange, so the checks above did not pass merely
    // because the flags never move.
    EXPECT_TRUE(connection_->isHookedup());
    EXPECT_FALSE(connection_->tryingToHookup());
}

TEST_F(LinesTest, EventsFromAnotherSocketAreIgnored) {
    connectAndOpen();
    // This second socket reports its events to the same connection, which must tell it apart from
    // the attached one. From here on the fake peer sends to and reads from the newer socket, and
    // received(0) names the first.
    auto other = fake_->connect();
    ASSERT_TRUE(other);
    other->setReceiver(connection_);
    other->start();
    ASSERT_TRUE(fake_->waitForConnections(2));
    fake_->send(">HOLD:other\r\n");
    // All 13 bytes of the line stay in the socket's buffer, which shows that the connection did
    // not consume them.
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return other->incoming().size() == 13; }));
    EXPECT_EQ(other->incoming().peek(), ">HOLD:other\r\n");
    EXPECT_EQ(fake_->received(), "") << "answered a connected or data event of another socket";
    EXPECT_EQ(fake_->received(0), kOpeningDialogue);
    other->close();
    other->setReceiver(nullptr);
}

// The management password is replaced even in the middle of a line that the peer composed, and the
// text around it stays readable.
TEST_F(LinesTest, TheManagementPasswordEchoedByThePeerIsMasked) {
    connectAndOpen();
    expectAnswer(std::string("ERROR: unknown command [") + kManagementPassword +
                     "], enter 'help' for more options\r\n",
                 "");
    EXPECT_TRUE(log_.contains("ERROR: unknown command [********], enter 'help' for more options"));
}

// A user password that is also a word of the protocol must not show up as a hole in the
// lines that hold that word.
TEST_F(LinesTest, TheUserPasswordLeavesNoTraceInLoggedLines) {
    connection_->setCredential("alice", platform::Secret("password"));
    connectAndOpen();
    expectAnswer(">PASSWORD:Need 'Auth' username/password\r\n",
                 "username \"Auth\" \"alice\"\r\npassword \"Auth\" \"password\"\r\n");
    EXPECT_TRUE(log_.contains(">>> >PASSWORD:Need 'Auth' username/password"));
    EXPECT_FALSE(log_.contains("********"));
}

struct ReasonCase {
    const char* name;
    std::string lines;
    std::string reason;
};

void PrintTo(const ReasonCase& reasonCase, std::ostream* out) {
    *out << reasonCase.name;
}

// ConnectionTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class FailureReasonTest : public ConnectionTest, public testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReasonTest, SaysWhatOpenVpnReported) {
    connectAndOpen();
    // Every case expects silence, so lines that the client would answer do not fit this table.
    expectAnswer(GetParam().lines, "");
    EXPECT_EQ(connection_->failureReason(), GetParam().reason);
}

// A reason outlives later states that carry none: after RECONNECTING with tls-error, TCP_CONNECT
// updates only the last state, and the text names both. The timeout wording appears only when no
// reason was reported.
INSTANTIATE_TEST_SUITE_P(
    Reports, FailureReasonTest,
    testing::Values(ReasonCase{"fatal_error", ">FATAL:Cannot open TUN/TAP dev\r\n",
                               "OpenVPN reported a fatal error: Cannot open TUN/TAP dev"},
                    ReasonCase{"credentials_refused", ">PASSWORD:Verification Failed: 'Auth'\r\n",
                               "the server refused the user name or password (auth-failure)"},
                    ReasonCase{"reason_outlives_later_states",
                               ">STATE:1,RECONNECTING,tls-error,,\r\n>STATE:2,TCP_CONNECT,,,\r\n",
                               "OpenVPN reported RECONNECTING (tls-error) (last state TCP_CONNECT)"},
                    ReasonCase{"no_reason_given", ">STATE:1,WAIT,,,\r\n",
                               "the tunnel did not come up in time (last state WAIT)"}),
    [](const testing::TestParamInfo<ReasonCase>& caseInfo) { return std::string(caseInfo.param.name); });

// After CONNECTED the tunnel is followed: OpenVPN is asked for its byte counts once, each
// later CONNECTED is a reconnect, and RECONNECTING carries OpenVPN's reason.
TEST_F(LinesTest, AfterConnectedTheTunnelIsFollowed) {
    // Set before connecting. With the fixture's own setting CONNECTED gets no answer, as the state
    // tests above expect; with 5 it is answered by "bytecount 5".
    settings_.bytecountInterval = 5;
    connectAndOpen();
    EXPECT_EQ(connection_->history(), management::TunnelHistory{});
    expectAnswer(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,\r\n", "bytecount 5\r\n");
    ASSERT_TRUE(connection_->history().connectedSince.has_value());
    expectAnswer(">BYTECOUNT:1024,2048\r\n", "");
    EXPECT_EQ(connection_->history().bytesIn, 1024u);
    EXPECT_EQ(connection_->history().bytesOut, 2048u);
    // A value that is not a number, a missing comma, an empty field and a negative number each
    // leave the earlier count of 1024 in place.
    for (const char* malformed :
         {">BYTECOUNT:x,1\r\n", ">BYTECOUNT:5\r\n", ">BYTECOUNT:,7\r\n", ">BYTECOUNT:-1,2\r\n"}) {
        expectAnswer(malformed, "");
        EXPECT_EQ(connection_->history().bytesIn, 1024u) << malformed;
    }

    expectAnswer(">STATE:2,RECONNECTING,ping-restart,,,,,\r\n", "");
    EXPECT_EQ(connection_->reconnectReason(), "ping-restart");
    // A reconnect is counted when CONNECTED comes back, not when the connection is lost. That same
    // report also clears the reason, which is therefore available only in between.
    EXPECT_EQ(connection_->history().reconnects, 0);
    expectAnswer(">STATE:3,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,\r\n", "");  // asked once only
    EXPECT_EQ(connection_->history().reconnects, 1);
    EXPECT_EQ(connection_->reconnectReason(), std::nullopt);
    EXPECT_FALSE(connection_->endedOnItsOwn());
}

}  // namespace
}  // namespace managementtest
