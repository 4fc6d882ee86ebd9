// The whole service, as the real daemon binary, driving the fake OpenVPN of tests/tools
// through its launch, its management interface and the connection watch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/detail_report.h"
#include "control/request_lines.h"
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/e2e_processes.h"
#include "support/e2e_service.h"
#include "support/forked_client.h"
#include "support/forked_listener.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::steady_clock;
using testsupport::DaemonProcess;
using testsupport::TcpClient;

using testsupport::kTestUser;
// Quote, backslash, blank and a character outside ASCII: every escape and encoding step
// of the credentials shows.
constexpr const char* kPassword = "Zebra42 \"quoted\" back\\slash \xc3\xa9";
constexpr const char* kPasswordOnTheWire = "Zebra42 \\\"quoted\\\" back\\\\slash \xe9";

// When a watch's reply comes: once the tunnel is up, or when the countdown runs out.
enum class Answered { onceUp, atCountdownEnd, atOnce };

class FakeOpenvpnTest : public testing::Test {
protected:
    // No time scale: the service's built-in durations.
    void startDaemon(std::optional<double> timeScale, const std::vector<std::string>& extraOptions = {}) {
        std::vector<std::string> options = install_.daemonOptions();
        if (timeScale) {
            options.insert(options.end(), {"--time-scale", std::to_string(*timeScale)});
        }
        options.insert(options.end(), extraOptions.begin(), extraOptions.end());
        daemon_ = std::make_unique<DaemonProcess>(options);
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    static std::string request() {
        return testsupport::connectRequest(kTestUser, kPassword, testsupport::kTestHead);
    }

    std::optional<std::string> exchange(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        return testsupport::exchange(daemon_->port(), line, timeout);
    }

    struct TimedReply {
        std::optional<std::string> reply;
        std::chrono::milliseconds elapsed;  // from the request sent to the connection closed
    };
    TimedReply timedExchange(const std::string& line, std::chrono::milliseconds timeout) {
        const auto sent = steady_clock::now();
        auto reply = exchange(line, timeout);
        return {std::move(reply),
                std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - sent)};
    }

    // A CONNECT that neither comes up nor fails gets its failure reply when the time limit
    // (33 s, scaled) has passed, never sooner.
    static std::chrono::milliseconds countdownEnd(double timeScale) {
        return std::chrono::milliseconds(std::llround(33000 * timeScale));
    }

    // A case that waits for the time limit shortens it (0.66 s); every other case keeps the
    // built-in 33 s, so that a slow start on a busy machine never meets the limit, and a reply
    // that comes before the limit is told apart from one at the limit by far.
    static constexpr double kShortLimit = 0.02;
    static double timeScaleFor(Answered answered) {
        return answered == Answered::atCountdownEnd ? kShortLimit : 1.0;
    }

    // The DETAIL reply's object; none when the reply is not "OK," and one.
    std::optional<control::DetailReport> askDetail() {
        const auto reply = exchange(control::detailRequestLine(), 5s);
        if (!reply || !reply->starts_with("OK,")) {
            ADD_FAILURE() << "DETAIL answered " << reply.value_or("nothing");
            return std::nullopt;
        }
        auto report = control::parseDetailJson(std::string_view(*reply).substr(3));
        EXPECT_TRUE(report) << *reply;
        return report;
    }

    // Whether the fake has reported the tunnel up (before the reply that the test holds).
    bool reportedConnected(int fake) const {
        const auto states = install_.payloads(fake, "state");
        return std::find(states.begin(), states.end(), "CONNECTED") != states.end();
    }

    // A CONNECT whose tunnel never comes up, left waiting for its watch once the fake has
    // the credentials.
    std::unique_ptr<TcpClient> startPendingWatch(double timeScale) {
        install_.setScenario("connect never\n");
        startDaemon(timeScale);
        if (HasFatalFailure()) {
            return nullptr;
        }
        auto client = std::make_unique<TcpClient>(daemon_->port());
        const bool pending =
            client->send(request()) && install_.waitForRecord("credential-password", std::nullopt, 10s);
        return pending ? std::move(client) : nullptr;
    }

    // Whether the fake has taken a management connection yet.
    bool managementAccepted() const { return !install_.payloads(firstFake(), "connected").empty(); }

    int firstFake() const {
        const auto pids = install_.fakeProcessIds();
        return pids.empty() ? -1 : pids.front();
    }

    // Whether every fake started so far is gone (or goes within the timeout).
    bool noFakeLeft(std::chrono::milliseconds timeout = 5s) const {
        return testsupport::waitUntil(timeout, [this] {
            const auto pids = install_.fakeProcessIds();
            return std::none_of(pids.begin(), pids.end(), testsupport::processIsAlive);
        });
    }

    // The lines of one fake's transcript of one kind that the service sent it.
    long signalsReceived(int fake) const {
        const auto received = install_.payloads(fake, "received");
        return std::count(received.begin(), received.end(), "signal SIGTERM\r\n");
    }

    // Whatever a test did, the log never shows the user's password or a management password.
    void TearDown() override {
        if (!daemon_) {
            return;
        }
        std::vector<std::string> managementPasswords;
        for (const int fake : install_.fakeProcessIds()) {
            const auto standardInput = install_.payloads(fake, "stdin");
            managementPasswords.insert(managementPasswords.end(), standardInput.begin(), standardInput.end());
        }
        testsupport::expectNoSecretsLogged(daemon_->output(), managementPasswords);
        if (HasFailure()) {
            std::cout << install_.failureReport(daemon_->output());
        }
    }

    // A program name of its own keeps the service off a real tunnel on the machine and off
    // the fakes of any other test run at the same time.
    testsupport::FakeOpenvpnInstallation install_{testsupport::uniqueProgramName()};
    std::unique_ptr<DaemonProcess> daemon_;
};

// Every duration ten times its built-in value: a pause left on the way up would take 30 s or
// more, while a reply that follows the fake's report comes long before the ceiling.
TEST_F(FakeOpenvpnTest, ConnectIsAnsweredOkAsSoonAsUpWithoutAPause) {
    startDaemon(10.0);
    TcpClient client(daemon_->port());
    const auto sent = steady_clock::now();
    ASSERT_TRUE(client.send(request()));
    const auto reply = client.readUntilClosed(30s);
    const auto elapsed = steady_clock::now() - sent;

    EXPECT_EQ(reply, "OK\n"s);
    // Nothing pauses: the fake is up at once.
    EXPECT_LT(elapsed, 15s);
}

TEST_F(FakeOpenvpnTest, LaunchHandsOverArgumentsManagementPasswordAndCredentials) {
    startDaemon(std::nullopt);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const int fake = firstFake();

    const std::vector<std::string> expectedArguments{(install_.directory() / install_.programName()).string(),
                                                     "--verb",
                                                     "3",
                                                     "--auth-nocache",
                                                     "--auth-user-pass",
                                                     "--management",
                                                     (install_.runtimeDirectory() / "management").string(),
                                                     "unix",
                                                     "stdin",
                                                     "--management-client",
                                                     "--management-query-passwords",
                                                     "--management-up-down",
                                                     "--float",
                                                     "--config",
                                                     (install_.directory() / "client.ovpn").string()};
    EXPECT_EQ(install_.payloads(fake, "arg"), expectedArguments);

    // Five alphanumeric bytes and end of file, no line end.
    const auto standardInput = install_.payloads(fake, "stdin");
    ASSERT_EQ(standardInput.size(), 1u);
    const std::string managementPassword = standardInput.front();
    ASSERT_EQ(managementPassword.size(), 5u);
    EXPECT_TRUE(std::all_of(managementPassword.begin(), managementPassword.end(), [](unsigned char c) {
        return std::isalnum(c) != 0;
    })) << managementPassword;

    // The opening dialogue, then the answer to the password prompt when the prompt arrived
    // alone (it may come together with the next reply), then the credentials, and once the
    // tunnel is up the request for byte counts.
    const std::vector<std::string> dialogue{managementPassword + "\r\n", "hold release\r\n", "pid\r\n",
                                            "state on\r\n", "state\r\n"};
    const std::vector<std::string> credentials{
        std::string("username \"Auth\" \"") + kTestUser + "\"\r\n",
        std::string("password \"Auth\" \"") + kPasswordOnTheWire + "\"\r\n", "bytecount 5\r\n"};
    std::vector<std::string> withoutPromptAnswer = dialogue;
    withoutPromptAnswer.insert(withoutPromptAnswer.end(), credentials.begin(), credentials.end());
    std::vector<std::string> withPromptAnswer = dialogue;
    withPromptAnswer.insert(withPromptAnswer.end(), {managementPassword + "\r\n", "hold release\r\n"});
    withPromptAnswer.insert(withPromptAnswer.end(), credentials.begin(), credentials.end());
    const auto received = install_.payloads(fake, "received");
    EXPECT_TRUE(received == withoutPromptAnswer || received == withPromptAnswer)
        << testing::PrintToString(received);

    EXPECT_EQ(install_.payloads(fake, "credential-password"),
              std::vector<std::string>{testsupport::latin1FromUtf8(kPassword)});
    EXPECT_TRUE(install_.payloads(fake, "bad-password").empty());
}

// Any local user can start a process under the program's name: it is not the service's to
// kill, and it does not stand in the way of a launch.
TEST_F(FakeOpenvpnTest, AnotherUsersProcessOfTheProgramNameSurvivesAConnectThatGoesOnToOk) {
    testsupport::OtherUsersProcess other(install_.programName());
    if (!other.started()) {
        GTEST_SKIP() << "starting a process as another user needs root";
    }
    startDaemon(std::nullopt);
    EXPECT_EQ(exchange(request(), 10s), "OK\n"s);
    EXPECT_TRUE(other.isRunning());
    EXPECT_EQ(install_.fakeProcessIds().size(), 1u);
}

// OpenVPN's management connection reaches the service through a socket in its runtime
// directory alone. Another user who listens on 127.0.0.1:12345 (where it once was) gets
// nothing; another user cannot reach the socket; a process of the service's own user that is
// not the launched tunnel is closed unheard; the tunnel still comes up.
TEST_F(FakeOpenvpnTest, StrangersAtTheManagementSocketOrTheOldManagementPortChangeNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    testsupport::ForkedListener squatter(testsupport::kOtherUser, 0ms, 12345);
    if (!squatter.ready()) {
        GTEST_SKIP() << (squatter.portTaken()
                             ? "127.0.0.1:12345 is held by someone else on this machine: not taken from them"
                             : "could not listen on 127.0.0.1:12345 as another user");
    }
    // OpenVPN connects 1 s after its start: strangers come first.
    install_.setScenario("management-after-ms 1000\n");
    startDaemon(std::nullopt);
    TcpClient connecting(daemon_->port());
    ASSERT_TRUE(connecting.send(request()));
    const auto socket = install_.runtimeDirectory() / "management";
    ASSERT_TRUE(testsupport::waitUntil(10s, [&] { return std::filesystem::exists(socket); }));

    EXPECT_EQ(testsupport::unixConnectionAsUser(socket, testsupport::kOtherUser), "EACCES");
    EXPECT_EQ(testsupport::unixConnectionAsUser(socket, std::nullopt), "closed");
    EXPECT_TRUE(install_.payloads(firstFake(), "connected").empty())
        << "OpenVPN connected before the strangers: the test proves nothing";

    EXPECT_EQ(connecting.readUntilClosed(30s), "OK\n"s);
    EXPECT_EQ(install_.fakeProcessIds().size(), 1u);
    EXPECT_EQ(squatter.bytesReceived(), "") << "something reached the old management port";
}

// OpenVPN would read the tail of a line longer than its line buffer as a command of its own.
TEST_F(FakeOpenvpnTest, AUserNameLongerThanOneManagementParameterIsRefusedBeforeAnythingStarts) {
    startDaemon(std::nullopt);
    const std::string injecting = std::string(1084, 'A') + "signal SIGTERM #";
    ASSERT_EQ(injecting.size(), 1100u);
    EXPECT_EQ(exchange(testsupport::connectRequest(injecting, kPassword, testsupport::kTestHead), 10s),
              "ERROR,VPN_CREDENTIALS_REJECTED\n"s);
    EXPECT_TRUE(install_.transcript().empty()) << "the refused request started OpenVPN";

    // At the limit (255 bytes once escaped) the user name arrives whole.
    const std::string atTheLimit = std::string(127, '"') + "x";
    ASSERT_EQ(exchange(testsupport::connectRequest(atTheLimit, kPassword, testsupport::kTestHead), 10s),
              "OK\n"s);
    EXPECT_EQ(install_.payloads(firstFake(), "credential-username"), std::vector<std::string>{atTheLimit});
}

struct WatchCase {
    const char* name;
    std::string scenario;
    std::string reply;
    Answered answered;
};

void PrintTo(const WatchCase& watchCase, std::ostream* out) {
    *out << watchCase.name;
}

class FakeOpenvpnWatchTest : public FakeOpenvpnTest, public testing::WithParamInterface<WatchCase> {};

TEST_P(FakeOpenvpnWatchTest, RepliesOnceWithTheOutcome) {
    install_.setScenario(GetParam().scenario);
    const double timeScale = timeScaleFor(GetParam().answered);
    startDaemon(timeScale);
    const auto [reply, elapsed] = timedExchange(request(), 60s);
    EXPECT_EQ(reply, GetParam().reply);

    switch (GetParam().answered) {
        case Answered::onceUp:
            // Never before OpenVPN reported the tunnel up.
            EXPECT_TRUE(reportedConnected(firstFake()));
            break;
        case Answered::atCountdownEnd:
            EXPECT_GE(elapsed, countdownEnd(timeScale));
            break;
        case Answered::atOnce:
            EXPECT_LT(elapsed, countdownEnd(timeScale));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FakeOpenvpnWatchTest,
    testing::Values(
        // Reported 300 ms (five 60 ms intervals) after the credentials.
        WatchCase{"connected_late", "connect 300\n", "OK\n", Answered::onceUp},
        WatchCase{"held_until_released", "hold yes\n", "OK\n", Answered::onceUp},
        // The connection keeps its last state word when OpenVPN hangs up.
        WatchCase{"hangs_up_after_connected", "hangup-after CONNECTED\n", "OK\n", Answered::onceUp},
        WatchCase{"never_connects", "connect never\n", "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n",
                  Answered::atCountdownEnd},
        // OpenVPN ends itself when its management connection ends.
        WatchCase{"hangs_up_before_connected", "hangup-after AUTH\nconnect 50\n",
                  "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n", Answered::atOnce},
        WatchCase{"management_never_answers", "management silent\n", "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n",
                  Answered::atCountdownEnd},
        WatchCase{"management_never_opens", "management absent\n", "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n",
                  Answered::atCountdownEnd},
        WatchCase{"exits_at_once", "start exit-at-once\n", "ERROR,VPN_INSTANCE_NOT_RUNNING\n",
                  Answered::atOnce},
        WatchCase{"never_writes_a_first_line", "start no-first-line\n", "OK\n", Answered::onceUp}),
    [](const testing::TestParamInfo<WatchCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A tunnel that comes up only after the time limit (3.3 s here) gets the failure reply with
// the state it had reached, and ends.
TEST_F(FakeOpenvpnTest, ATunnelUpOnlyAfterTheTimeLimitGetsTheFailureReplyAndEnds) {
    install_.setScenario("connect 4500\n");
    startDaemon(0.1);
    const auto [reply, elapsed] = timedExchange(request(), 15s);
    EXPECT_EQ(reply, "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n"s);
    EXPECT_GE(elapsed, countdownEnd(0.1));
    EXPECT_TRUE(noFakeLeft());
    EXPECT_FALSE(reportedConnected(install_.fakeProcessIds().back()));
}

struct FailureCase {
    const char* name;
    std::string scenario;
    std::string reply;   // empty: a failure reply with whichever state was reached
    Answered answered;   // at the countdown's end, or at once when the tunnel ended first
    std::string reason;  // what the log line states
    std::string ending;  // how the tunnel ended: the fake's first record of its end, or "killed"
};

void PrintTo(const FailureCase& failureCase, std::ostream* out) {
    *out << failureCase.name;
}

class FakeOpenvpnFailureTest : public FakeOpenvpnTest, public testing::WithParamInterface<FailureCase> {};

// Whatever failed, the client gets the failure reply, the log says why, and no tunnel
// process is left behind.
TEST_P(FakeOpenvpnFailureTest, LeavesNoTunnelAndLogsTheReason) {
    install_.setScenario(GetParam().scenario);
    const double timeScale = timeScaleFor(GetParam().answered);
    startDaemon(timeScale);
    const auto reply = timedExchange(request(), 60s);
    ASSERT_TRUE(reply.reply.has_value());
    if (GetParam().reply.empty()) {
        EXPECT_TRUE(testsupport::isWatchFailureReply(*reply.reply)) << *reply.reply;
    } else {
        EXPECT_EQ(*reply.reply, GetParam().reply);
    }
    if (GetParam().answered == Answered::atCountdownEnd) {
        EXPECT_GE(reply.elapsed, countdownEnd(timeScale));
    } else {
        EXPECT_LT(reply.elapsed, countdownEnd(timeScale));
    }
    EXPECT_TRUE(daemon_->waitForOutput("connection failed: " + GetParam().reason, 10s));
    const auto detail = askDetail();
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->failureReason && detail->failureReason->starts_with(GetParam().reason))
        << detail->failureReason.value_or("(null)");
    EXPECT_TRUE(noFakeLeft());
    if (GetParam().ending.empty()) {
        return;
    }
    const auto transcript = install_.transcript();
    const auto end = std::find_if(transcript.begin(), transcript.end(), [](const auto& record) {
        return record.event == "os-signal" || record.event == "exit" || record.event == "closed-on-exit";
    });
    EXPECT_EQ(end == transcript.end() ? "killed" : end->event + " " + end->payload, GetParam().ending);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FakeOpenvpnFailureTest,
    testing::Values(
        // Ended through the management interface: EXITING, then "exit" from the service.
        FailureCase{"never_connects", "connect never\n", "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n",
                    Answered::atCountdownEnd, "the tunnel did not come up in time (last state AUTH)",
                    "closed-on-exit "},
        // No management interface: the process itself gets SIGTERM.
        FailureCase{"management_never_opens", "management absent\n", "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n",
                    Answered::atCountdownEnd, "OpenVPN never made its management connection", "os-signal 15"},
        // It ignores both the management interface and SIGTERM: killed after the grace.
        FailureCase{"ignores_every_request_to_end", "management silent\nsigterm ignore\n",
                    "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n", Answered::atCountdownEnd,
                    "OpenVPN made its management connection but said nothing on it", "killed"},
        // A tunnel that has ended is answered at once, not when the time limit has passed. Whether the
        // refusing fake ends on its own or on the service's "exit" is a race.
        FailureCase{"credentials_refused", "auth reject\n", "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n",
                    Answered::atOnce, "the server refused the user name or password (auth-failure)", ""},
        FailureCase{"exits_by_itself", "connect never\nlifetime-ms 300\n", "", Answered::atOnce,
                    "the tunnel program exited with status 3", "exit 3"}),
    [](const testing::TestParamInfo<FailureCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(FakeOpenvpnTest, ATunnelThatIgnoresTheEndIsKilledAfterTheGrace) {
    install_.setScenario("management silent\nsigterm ignore\n");
    startDaemon(0.02);
    ASSERT_TRUE(testsupport::isWatchFailureReply(exchange(request(), 15s).value_or("")));
    ASSERT_TRUE(noFakeLeft());
    EXPECT_TRUE(daemon_->waitForOutput("was killed by signal 9", 10s));
}
// Every duration ten times its built-in value: the hold is 50 s.
TEST_F(FakeOpenvpnTest, DisconnectWhileConnectedEndsTheTunnelWithoutWaitingForTheHold) {
    startDaemon(10.0);
    ASSERT_EQ(exchange(request()), "OK\n"s);
    const int fake = firstFake();

    const auto sent = steady_clock::now();
    EXPECT_EQ(exchange("DISCONNECT\n"), "OK\n"s);
    // Answered once the tunnel's process has gone, long before the hold.
    EXPECT_LT(steady_clock::now() - sent, 15s);
    // OpenVPN's "EXITING" is answered with "exit", after which the fake ends.
    EXPECT_FALSE(testsupport::processIsAlive(fake));
    ASSERT_TRUE(install_.waitForRecord("exit", "0", 10s));
    const auto received = install_.payloads(fake, "received");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"signal SIGTERM\r\n", "exit\r\n"}));
    EXPECT_TRUE(testsupport::waitUntil(5s, [fake] { return !testsupport::processIsAlive(fake); }));
}

TEST_F(FakeOpenvpnTest, DisconnectWhileAWatchIsPendingFailsTheConnectAtOnce) {
    const auto connecting = startPendingWatch(1.0);
    ASSERT_TRUE(connecting) << "no pending watch";
    EXPECT_EQ(exchange("DISCONNECT\n", 10s), "OK\n"s);
    // OpenVPN's EXITING came before the DISCONNECT was answered, and the CONNECT was
    // answered on it, long before the time limit (33 s).
    EXPECT_EQ(connecting->readUntilClosed(15s), "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"s);

    const auto received = install_.payloads(firstFake(), "received");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"signal SIGTERM\r\n", "exit\r\n"}));
    EXPECT_TRUE(noFakeLeft());
}

// Before OpenVPN reports a state, a STATUS says CONNECTING, and is answered while the
// CONNECT still waits (for up to 33 s).
TEST_F(FakeOpenvpnTest, StatusBeforeAnyStateReportSaysConnecting) {
    install_.setScenario("management silent\n");
    startDaemon(std::nullopt);
    TcpClient connecting(daemon_->port());
    ASSERT_TRUE(connecting.send(request()));
    ASSERT_TRUE(install_.waitForRecord("connected", std::nullopt, 10s));

    EXPECT_EQ(exchange("STATUS\n", 15s), "OK,CONNECTING\n"s);
    EXPECT_TRUE(connecting.staysSilentFor(0ms)) << "the STATUS waited for the CONNECT's reply";
}

// And while a DISCONNECT waits for the tunnel's end after "signal SIGTERM".
TEST_F(FakeOpenvpnTest, StatusWhileADisconnectWaitsIsAnswered) {
    install_.setScenario("connect at-once\n");
    startDaemon(0.2);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);

    TcpClient disconnecting(daemon_->port());
    ASSERT_TRUE(disconnecting.send("DISCONNECT\n"));
    ASSERT_TRUE(install_.waitForRecord("received", "signal SIGTERM\r\n", 10s));

    const auto status = exchange("STATUS\n", 15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->starts_with("OK,")) << *status;

    EXPECT_EQ(disconnecting.readUntilClosed(15s), "OK\n"s);
}

// A tunnel an earlier run of the service launched as root is not the tunnel of the service
// started again as the user nobody, even with its record handed to that user: it is neither
// followed nor signalled, and the log says why.
TEST_F(FakeOpenvpnTest, ARootTunnelIsNotFollowedByTheServiceRunAsAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a tunnel of root's needs root to start it";
    }
    install_.admitServiceUser(testsupport::kOtherUser, testsupport::kOtherUsersGroup);
    install_.setScenario("connect at-once\ndaemon-death stay\nlifetime-ms 30000\n");
    startDaemon(0.05);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const int recorded = firstFake();
    daemon_.reset();  // SIGKILL: the tunnel, root's, stays, and so does its record
    // A service manager hands the runtime directory, with what it holds, to the user the
    // service now runs as.
    const auto record = install_.runtimeDirectory() / "tunnel";
    ASSERT_EQ(::chown(record.c_str(), testsupport::kOtherUser, testsupport::kOtherUsersGroup), 0) << record;
    startDaemon(0.5, {"--user", "nobody"});

    EXPECT_EQ(exchange("STATUS\n"), "OK,NONE\n"s) << "another user's tunnel is followed";
    EXPECT_TRUE(daemon_->waitForOutput("process " + std::to_string(recorded) +
                                           " is not the recorded tunnel: the process runs as user 0, not as "
                                           "the service's user 65534",
                                       10s));
    EXPECT_TRUE(testsupport::processIsAlive(recorded)) << "another user's tunnel was signalled";
}

// After OK the tunnel is followed: a drop is shown as reconnecting, with OpenVPN's reason.
TEST_F(FakeOpenvpnTest, ATunnelThatDropsAfterOkShowsAsReconnectingWithItsReason) {
    install_.setScenario("after-connected RECONNECTING\n");
    startDaemon(0.05);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    ASSERT_TRUE(testsupport::waitUntil(5s, [&] { return exchange("STATUS\n") == "OK,RECONNECTING\n"s; }));
    const auto detail = askDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->failureReason, "reconnecting: ping-restart");
    EXPECT_TRUE(detail->connectedSince.has_value());
    EXPECT_EQ(detail->reconnects, 0);

    const auto told =
        testsupport::runCommand({QUILLWORT_CLIENT_PATH, "status", "--port", std::to_string(daemon_->port())},
                                std::filesystem::temp_directory_path());
    EXPECT_NE(told.output.find("reconnecting: ping-restart"), std::string::npos) << told.output;
}

// DETAIL tells where and how the tunnel runs only to root and to the user whose CONNECT
// launched it; any other user learns its state alone. STATUS stays the same for everyone.
TEST_F(FakeOpenvpnTest, DetailsGoOnlyToRootAndTheUserWhoLaunchedTheTunnel) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "asking as other users needs root";
    }
    startDaemon(0.05);
    constexpr uid_t kLauncher = testsupport::kOtherUser;
    constexpr uid_t kStranger = 65533;
    ASSERT_EQ(testsupport::exchangeAsUser(kLauncher, kLauncher, daemon_->port(), request()), "OK\n"s);
    const struct {
        uid_t user;
        bool detailed;
    } cases[] = {{0, true}, {kLauncher, true}, {kStranger, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("user " + std::to_string(c.user));
        const auto reply =
            testsupport::exchangeAsUser(c.user, c.user, daemon_->port(), control::detailRequestLine())
                .value_or("");
        ASSERT_TRUE(reply.starts_with("OK,")) << reply;
        const auto detail = control::parseDetailJson(std::string_view(reply).substr(3));
        ASSERT_TRUE(detail) << reply;
        EXPECT_EQ(detail->state, "CONNECTED");
        EXPECT_EQ(detail->pid.has_value(), c.detailed) << reply;
        EXPECT_EQ(detail->serverAddress.has_value(), c.detailed) << reply;
        EXPECT_EQ(detail->connectedSince.has_value(), c.detailed) << reply;
        EXPECT_EQ(testsupport::exchangeAsUser(c.user, c.user, daemon_->port(), "STATUS\n"),
                  "OK,CONNECTED\n"s);
    }
}

// A client that closes its sending side after its line (as `nc -N` does) has not given up:
// it gets its reply, also one that comes only once the tunnel is up.
TEST_F(FakeOpenvpnTest, AClientThatHalfClosesAfterItsRequestStillGetsItsReply) {
    install_.setScenario("connect at-once\n");
    startDaemon(0.05);
    for (const std::string& line : {request(), "STATUS\n"s}) {
        SCOPED_TRACE(line);
        TcpClient client(daemon_->port());
        ASSERT_TRUE(client.send(line));
        client.shutdownWrite();
        const auto reply = client.readUntilClosed(10s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(*reply == "OK\n" || *reply == "OK,CONNECTED\n") << *reply;
    }
}

struct StopCase {
    const char* name;
    int signalNumber;
    std::string scenario;
    const char*
        pendingWatchAfter;  // the fake's record after which the watch is pending; none: the tunnel is up
};

void PrintTo(const StopCase& stopCase, std::ostream* out) {
    *out << stopCase.name;
}

class FakeOpenvpnStopTest : public FakeOpenvpnTest, public testing::WithParamInterface<StopCase> {};

TEST_P(FakeOpenvpnStopTest, EndsTheTunnelAndExitsWithStatusZero) {
    const StopCase& stopCase = GetParam();
    install_.setScenario(stopCase.scenario);
    startDaemon(0.05);
    TcpClient client(daemon_->port());
    ASSERT_TRUE(client.send(request()));
    if (stopCase.pendingWatchAfter != nullptr) {
        ASSERT_TRUE(install_.waitForRecord(stopCase.pendingWatchAfter, std::nullopt, 10s));
    } else {
        ASSERT_EQ(client.readUntilClosed(10s), "OK\n"s);
    }

    ::kill(daemon_->pid(), stopCase.signalNumber);
    EXPECT_EQ(daemon_->waitForExit(10s), 0);
    if (stopCase.pendingWatchAfter != nullptr) {
        const auto reply = client.readUntilClosed(10s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(testsupport::isWatchFailureReply(*reply)) << *reply;
    }
    EXPECT_TRUE(noFakeLeft(10s));
    EXPECT_NE(daemon_->output().find(std::string("stopping: SIG") + sigabbrev_np(stopCase.signalNumber) +
                                     " received"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FakeOpenvpnStopTest,
    testing::Values(StopCase{"term_with_the_tunnel_up", SIGTERM, "connect at-once\n", nullptr},
                    StopCase{"interrupt_with_a_watch_pending", SIGINT, "connect never\n",
                             "credential-password"},
                    StopCase{"hangup_with_a_tunnel_that_ignores_the_end", SIGHUP,
                             "management silent\nsigterm ignore\n", "connected"}),
    [](const testing::TestParamInfo<StopCase>& caseInfo) { return std::string(caseInfo.param.name); });

// What ends, after a restart of the service, the tunnel that its earlier run launched.
struct RestartCase {
    const char* name;
    std::string request;  // none: SIGTERM to the service
    std::string reply;
    const char* ending;  // the recorded fake's first ending event: "os-signal 15", or "killed"
};

void PrintTo(const RestartCase& restartCase, std::ostream* out) {
    *out << restartCase.name;
}

class FakeOpenvpnRestartTest : public FakeOpenvpnTest, public testing::WithParamInterface<RestartCase> {};

// The service is killed with its tunnel up and started again on the same runtime directory:
// it finds its tunnel through the record there, tells STATUS that a tunnel runs, and ends
// that tunnel alone, while a process of the same name that it did not launch is left alone.
TEST_P(FakeOpenvpnRestartTest, TheRecordedTunnelIsKnownAndEnded) {
    const RestartCase& restartCase = GetParam();
    install_.setScenario("connect at-once\ndaemon-death stay\nlifetime-ms 30000\n");
    startDaemon(0.05);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const int recorded = firstFake();
    testsupport::TempDir elsewhere;
    testsupport::installTool("test_idle", elsewhere / install_.programName());
    testsupport::HelperProcess bystander(elsewhere / install_.programName());
    daemon_.reset();  // SIGKILL: the tunnel stays
    ASSERT_TRUE(testsupport::processIsAlive(recorded));

    startDaemon(0.05);
    EXPECT_EQ(exchange("STATUS\n"), "OK,RUNNING\n"s);
    if (const auto detail = askDetail()) {
        EXPECT_EQ(detail->state, "RUNNING");
        EXPECT_EQ(detail->pid, recorded);
        EXPECT_EQ(detail->origin, "found");
    }
    if (restartCase.request.empty()) {
        ::kill(daemon_->pid(), SIGTERM);
        EXPECT_EQ(daemon_->waitForExit(10s), 0);
    } else {
        EXPECT_EQ(exchange(restartCase.request, 10s), restartCase.reply);
    }
    EXPECT_TRUE(testsupport::waitUntil(5s, [recorded] { return !testsupport::processIsAlive(recorded); }));
    const auto transcript = install_.transcript();
    const auto end = std::find_if(transcript.begin(), transcript.end(), [recorded](const auto& record) {
        return record.pid == recorded && (record.event == "os-signal" || record.event == "exit");
    });
    EXPECT_EQ(end == transcript.end() ? "killed" : end->event + " " + end->payload, restartCase.ending);
    EXPECT_TRUE(testsupport::processIsAlive(bystander.pid()))
        << "a process the service did not launch was signalled";
    if (!restartCase.request.empty()) {
        EXPECT_EQ(exchange("STATUS\n"),
                  restartCase.request == "DISCONNECT\n" ? "OK,NONE\n"s : "OK,CONNECTED\n"s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FakeOpenvpnRestartTest,
    testing::Values(RestartCase{"disconnect", "DISCONNECT\n", "OK\n", "os-signal 15"},
                    RestartCase{"stop", "", "", "os-signal 15"},
                    RestartCase{"connect",
                                testsupport::connectRequest(kTestUser, kPassword, testsupport::kTestHead),
                                "OK\n", "killed"}),
    [](const testing::TestParamInfo<RestartCase>& caseInfo) { return std::string(caseInfo.param.name); });

// The stop signals are handled before the control port opens: a SIGTERM sent as soon as the
// port accepts a connection stops the service through its own stop, with status 0, never
// ends it by the signal itself.
TEST_F(FakeOpenvpnTest, ASigtermAsSoonAsThePortAcceptsStopsTheServiceNormally) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        startDaemon(0.02);
        ASSERT_TRUE(TcpClient(daemon_->port()).connected());
        ::kill(daemon_->pid(), SIGTERM);
        ASSERT_EQ(daemon_->waitForExit(30s), 0) << daemon_->output();
        EXPECT_TRUE(daemon_->waitForOutput("stopping: SIGTERM received", 10s)) << daemon_->output();
    }
}

TEST_F(FakeOpenvpnTest, StopWithoutATunnelIsImmediate) {
    startDaemon(0.02);
    ::kill(daemon_->pid(), SIGTERM);
    EXPECT_EQ(daemon_->waitForExit(10s), 0);
    EXPECT_TRUE(daemon_->waitForOutput("stopping: SIGTERM received", 10s));
}

// OpenVPN's own lines, from the first on, reach the log marked as its own, read as ISO Latin-1, cut at 1024
// bytes, with the management password masked (which TearDown checks); its writes succeed.
TEST_F(FakeOpenvpnTest, TheTunnelsOwnOutputIsLogged) {
    install_.setScenario("chatter yes\n");
    startDaemon(std::nullopt);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const std::string prefix = "openvpn[" + std::to_string(firstFake()) + "]: ";
    // The first line too, which the launch waits for.
    EXPECT_TRUE(
        daemon_->waitForOutput(prefix + "fake OpenVPN " + std::to_string(firstFake()) + " started\n", 10s));
    EXPECT_TRUE(daemon_->waitForOutput(prefix + "Initialization Sequence Completed\n", 10s));
    EXPECT_TRUE(daemon_->waitForOutput(prefix + "caf\xc3\xa9 password ******** end\n", 10s));
    EXPECT_TRUE(daemon_->waitForOutput(prefix + std::string(1024, 'x') + "\n", 10s));
    EXPECT_TRUE(install_.payloads(firstFake(), "output-failed").empty());
}

// What comes from outside (here a head with a right-to-left override and a C1 next-line
// character) reaches the log escaped, so that a log line shows what it holds.
TEST_F(FakeOpenvpnTest, UnicodeControlsFromARequestAreEscapedInTheLog) {
    startDaemon(0.02);
    const std::string head =
        "--verb 3 --remote \xe2\x80\xae"
        "moc.elpmaxe\xc2\x85"
        "x";
    ASSERT_TRUE(exchange(testsupport::connectRequest(kTestUser, kPassword, head), 10s));
    EXPECT_TRUE(
        daemon_->waitForOutput("We have cmdline=[--verb 3 --remote \\u{202E}moc.elpmaxe\\u{0085}x]", 10s));
    EXPECT_EQ(daemon_->output().find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(daemon_->output().find("\xc2\x85"), std::string::npos);
}

// DETAIL tells the state and where the tunnel runs, never the credentials or the head.
TEST_F(FakeOpenvpnTest, DetailTellsTheTunnelWithoutTheRequestsValues) {
    startDaemon(std::nullopt);
    const auto before = askDetail();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->state, "NONE");
    EXPECT_EQ(before->installDirectory, install_.directory().string());
    EXPECT_EQ(before->programName, install_.programName());
    const auto versionRun = testsupport::runCommand({QUILLWORTD_PATH, "--version"}, install_.directory());
    EXPECT_EQ("quillwortd " + before->version + "\n", versionRun.output);
    control::DetailReport noTunnel{.state = "NONE",
                                   .installDirectory = before->installDirectory,
                                   .programName = before->programName,
                                   .version = before->version};
    EXPECT_EQ(*before, noTunnel) << "nothing else is known before a CONNECT";

    const auto requested = std::chrono::system_clock::now();
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const auto reply = exchange(control::detailRequestLine(), 5s).value_or("");
    for (const std::string secret : {kTestUser, "Zebra42", testsupport::kTestHead}) {
        EXPECT_EQ(reply.find(secret), std::string::npos) << secret << " in " << reply;
    }
    const auto connected =
        control::parseDetailJson(std::string_view(reply).substr(std::min<std::size_t>(3, reply.size())));
    ASSERT_TRUE(connected) << reply;
    EXPECT_EQ(connected->state, "CONNECTED");
    EXPECT_EQ(connected->pid, firstFake());
    EXPECT_EQ(connected->tunnelAddress, "10.8.0.2");
    EXPECT_EQ(connected->serverAddress, "127.0.0.1");
    EXPECT_EQ(connected->serverPort, 1194);
    EXPECT_EQ(connected->failureReason, std::nullopt);
    EXPECT_EQ(connected->origin, "launched");
    const auto secondsOf = [](auto time) {
        return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    };
    ASSERT_TRUE(connected->since);
    EXPECT_GE(*connected->since, secondsOf(requested));
    EXPECT_LE(*connected->since, secondsOf(std::chrono::system_clock::now()));
}

struct OverlapCase {
    const char* name;
    std::string secondScenario;
    std::string secondReply;
};

void PrintTo(const OverlapCase& overlapCase, std::ostream* out) {
    *out << overlapCase.name;
}

class FakeOpenvpnOverlapTest : public FakeOpenvpnTest, public testing::WithParamInterface<OverlapCase> {};

// A newer CONNECT closes the earlier client without a reply before its own checks, so that
// the earlier client is never answered about the newer tunnel, whatever becomes of it.
TEST_P(FakeOpenvpnOverlapTest, EachClientIsAnsweredAboutItsOwnTunnelOnly) {
    const auto first = startPendingWatch(0.05);
    ASSERT_TRUE(first) << "no pending watch";
    install_.setScenario(GetParam().secondScenario);
    TcpClient second(daemon_->port());
    ASSERT_TRUE(second.send(request()));
    EXPECT_EQ(first->readUntilClosed(10s), ""s) << "the first client's connection was left open, or answered";
    EXPECT_EQ(second.readUntilClosed(10s), GetParam().secondReply);

    // The second launch removed the first fake.
    const auto fakes = install_.fakeProcessIds();
    ASSERT_EQ(fakes.size(), 2u);
    EXPECT_FALSE(testsupport::processIsAlive(fakes.front()));

    // No watch timer runs on once both clients are closed: the service soon sleeps for
    // 300 ms in a row, and a surviving tunnel is not ended when the earlier watch's time
    // limit would have run out.
    EXPECT_TRUE(testsupport::sleepsUndisturbed(daemon_->pid(), 300ms, 1s));
    if (GetParam().secondReply == "OK\n") {
        std::this_thread::sleep_for(countdownEnd(0.05));
        EXPECT_TRUE(testsupport::processIsAlive(fakes.back()));
        EXPECT_EQ(signalsReceived(fakes.back()), 0);
    }

    // A reply written to a closed client descriptor could land on a socket that reused its
    // number, such as the management connection.
    for (const auto& record : install_.transcript()) {
        if (record.event == "received") {
            EXPECT_NE(record.payload.rfind("OK", 0), 0u) << record.payload;
            EXPECT_NE(record.payload.rfind("ERROR,", 0), 0u) << record.payload;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SecondConnects, FakeOpenvpnOverlapTest,
    testing::Values(OverlapCase{"comes_up", "connect at-once\n", "OK\n"},
                    OverlapCase{"exits_at_once", "start exit-at-once\n", "ERROR,VPN_INSTANCE_NOT_RUNNING\n"}),
    [](const testing::TestParamInfo<OverlapCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
