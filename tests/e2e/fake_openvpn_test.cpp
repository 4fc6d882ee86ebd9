// The whole service, as the real daemon binary, driving the fake OpenVPN of tests/tools
// through its launch, its management interface and the connection watch.
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/e2e_processes.h"
#include "support/e2e_service.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

class FakeOpenvpnTest : public testing::Test {
protected:
    // No time scale: the service's built-in durations.
    void startDaemon(std::optional<double> timeScale) {
        std::vector<std::string> options{"--install-dir",   install_.directory().string(),
                                         "--management-port", std::to_string(managementPort_),
                                         "--program-name",  install_.programName()};
        if (timeScale) {
            options.insert(options.end(), {"--time-scale", std::to_string(*timeScale)});
        }
        daemon_ = std::make_unique<DaemonProcess>(options);
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    static std::string request() { return testsupport::connectRequest(kTestUser, kPassword, testsupport::kTestHead); }

    std::optional<std::string> exchange(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        return testsupport::exchange(daemon_->port(), line, timeout);
    }

    // The ticks logged up to a reply; the reply's own log line follows the ticks.
    std::vector<int> ticksUpToTheReply() {
        daemon_->waitForOutput("Success sednding", 5s);
        return testsupport::watchTickValues(daemon_->output());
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

    int firstFake() const {
        const auto pids = install_.fakeProcessIds();
        return pids.empty() ? -1 : pids.front();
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
            std::cout << "daemon log:\n" << daemon_->output() << "fake transcript:\n"
                      << testsupport::readFile(install_.directory() / "fake_openvpn.transcript");
        }
    }

    // A program name of its own keeps the service off a real tunnel on the machine and off
    // the fakes of any other test run at the same time.
    testsupport::FakeOpenvpnInstallation install_{testsupport::uniqueProgramName()};
    const std::uint16_t managementPort_ = testsupport::freeLoopbackPort();
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(FakeOpenvpnTest, ConnectIsAnsweredOkOnTheFirstTickAtBuiltInDurations) {
    startDaemon(std::nullopt);
    TcpClient client(daemon_->port());
    const auto sent = steady_clock::now();
    ASSERT_TRUE(client.send(request()));
    const auto reply = client.readUntilClosed(30s);
    const auto elapsed = steady_clock::now() - sent;

    EXPECT_EQ(reply, "OK\n"s);
    EXPECT_EQ(ticksUpToTheReply(), std::vector<int>{9});
    // The launch pauses 3 s before it connects; the first tick comes 3 s after the watch started.
    EXPECT_GE(elapsed, 5900ms);
    EXPECT_LT(elapsed, 9s);
}

TEST_F(FakeOpenvpnTest, LaunchHandsOverArgumentsManagementPasswordAndCredentials) {
    startDaemon(0.02);
    ASSERT_EQ(exchange(request(), 10s), "OK\n"s);
    const int fake = firstFake();

    const std::vector<std::string> expectedArguments{(install_.directory() / install_.programName()).string(),
                                                     "--verb",
                                                     "3",
                                                     "--auth-nocache",
                                                     "--auth-user-pass",
                                                     "--management",
                                                     "127.0.0.1",
                                                     std::to_string(managementPort_),
                                                     "stdin",
                                                     "--management-query-passwords",
                                                     "--float",
                                                     "--config",
                                                     (install_.directory() / "client.ovpn").string()};
    EXPECT_EQ(install_.payloads(fake, "arg"), expectedArguments);

    // Five alphanumeric bytes and end of file, no line end.
    const auto standardInput = install_.payloads(fake, "stdin");
    ASSERT_EQ(standardInput.size(), 1u);
    const std::string managementPassword = standardInput.front();
    ASSERT_EQ(managementPassword.size(), 5u);
    EXPECT_TRUE(std::all_of(managementPassword.begin(), managementPassword.end(),
                            [](unsigned char c) { return std::isalnum(c) != 0; }))
        << managementPassword;

    // The opening dialogue, then the answer to the password prompt when the prompt arrived
    // alone (it may come together with the next reply), then the credentials.
    const std::vector<std::string> dialogue{managementPassword + "\r\n", "hold release\r\n", "pid\r\n",
                                            "state on\r\n", "state\r\n"};
    const std::vector<std::string> credentials{std::string("username \"Auth\" \"") + kTestUser + "\"\r\n",
                                               std::string("password \"Auth\" \"") + kPasswordOnTheWire + "\"\r\n"};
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
    startDaemon(0.02);
    EXPECT_EQ(exchange(request(), 10s), "OK\n"s);
    EXPECT_TRUE(other.isRunning());
    EXPECT_EQ(install_.fakeProcessIds().size(), 1u);
}

// OpenVPN would read the tail of a line longer than its line buffer as a command of its own.
TEST_F(FakeOpenvpnTest, AUserNameLongerThanOneManagementParameterIsRefusedBeforeAnythingStarts) {
    startDaemon(0.02);
    const std::string injecting = std::string(1084, 'A') + "signal SIGTERM #";
    ASSERT_EQ(injecting.size(), 1100u);
    EXPECT_EQ(exchange(testsupport::connectRequest(injecting, kPassword, testsupport::kTestHead), 10s),
              "ERROR,VPN_CREDENTIALS_REJECTED\n"s);
    EXPECT_TRUE(install_.transcript().empty()) << "the refused request started OpenVPN";

    // At the limit (255 bytes once escaped) the user name arrives whole.
    const std::string atTheLimit = std::string(127, '"') + "x";
    ASSERT_EQ(exchange(testsupport::connectRequest(atTheLimit, kPassword, testsupport::kTestHead), 10s), "OK\n"s);
    EXPECT_EQ(install_.payloads(firstFake(), "credential-username"), std::vector<std::string>{atTheLimit});
}

struct WatchCase {
    const char* name;
    std::string scenario;
    std::string reply;
    std::size_t fewestTicks;
    std::size_t mostTicks;
};

void PrintTo(const WatchCase& watchCase, std::ostream* out) { *out << watchCase.name; }

class FakeOpenvpnWatchTest : public FakeOpenvpnTest, public testing::WithParamInterface<WatchCase> {};

TEST_P(FakeOpenvpnWatchTest, RepliesOnceWithTheOutcome) {
    install_.setScenario(GetParam().scenario);
    startDaemon(0.02);
    EXPECT_EQ(exchange(request(), 15s), GetParam().reply);

    const auto ticks = ticksUpToTheReply();
    EXPECT_GE(ticks.size(), GetParam().fewestTicks) << testing::PrintToString(ticks);
    EXPECT_LE(ticks.size(), GetParam().mostTicks) << testing::PrintToString(ticks);
    const auto countdown = testsupport::fullWatchCountdown();
    EXPECT_TRUE(std::equal(ticks.begin(), ticks.end(), countdown.begin(), countdown.begin() + ticks.size()))
        << testing::PrintToString(ticks);
}

// Tick counts: a reply on the first tick logs 1; the failure reply comes on the eleventh.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FakeOpenvpnWatchTest,
    testing::Values(
        // Reported 300 ms (five 60 ms intervals) after the credentials.
        WatchCase{"connected_late", "connect 300\n", "OK\n", 4, 10},
        WatchCase{"held_until_released", "hold yes\n", "OK\n", 1, 10},
        // The connection keeps its last state word when OpenVPN hangs up.
        WatchCase{"hangs_up_after_connected", "hangup-after CONNECTED\n", "OK\n", 1, 10},
        WatchCase{"never_connects", "connect never\n", "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n", 11, 11},
        WatchCase{"hangs_up_before_connected", "hangup-after AUTH\nconnect 50\n",
                  "ERROR,VPN_FAIL_WITH_REASON:[AUTH]\n", 11, 11},
        WatchCase{"management_never_answers", "management silent\n", "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n", 11,
                  11},
        WatchCase{"management_never_opens", "management absent\n", "ERROR,VPN_FAIL_WITH_REASON:[SLEEP]\n", 11, 11},
        WatchCase{"exits_at_once", "start exit-at-once\n", "ERROR,VPN_INSTANCE_NOT_RUNNING\n", 0, 0},
        WatchCase{"never_writes_a_first_line", "start no-first-line\n", "OK\n", 1, 10}),
    [](const testing::TestParamInfo<WatchCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(FakeOpenvpnTest, ConnectedBetweenTheTenthAndEleventhTickGetsTheFailureReplyAndStaysUp) {
    // Ticks every 300 ms: the tenth at 3000 ms, the eleventh at 3300 ms after the watch
    // started, which is a few milliseconds before the credentials arrive.
    install_.setScenario("connect 3150\n");
    startDaemon(0.1);
    EXPECT_EQ(exchange(request(), 15s), "ERROR,VPN_FAIL_WITH_REASON:[CONNECTED]\n"s);
    EXPECT_EQ(ticksUpToTheReply(), testsupport::fullWatchCountdown());

    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(testsupport::processIsAlive(firstFake()));
    const auto received = install_.payloads(firstFake(), "received");
    EXPECT_EQ(std::count(received.begin(), received.end(), "signal SIGTERM\r\n"), 0);
}

TEST_F(FakeOpenvpnTest, DisconnectWhileConnectedEndsTheTunnelAtBuiltInDurations) {
    startDaemon(std::nullopt);
    ASSERT_EQ(exchange(request()), "OK\n"s);
    const int fake = firstFake();

    const auto sent = steady_clock::now();
    EXPECT_EQ(exchange("DISCONNECT\n"), "OK\n"s);
    // The service waits 5 s for OpenVPN to go before it answers.
    EXPECT_GE(steady_clock::now() - sent, 4900ms);

    // OpenVPN's "EXITING" is answered with "exit", after which the fake ends.
    ASSERT_TRUE(install_.waitForRecord("exit", "0", 10s));
    const auto received = install_.payloads(fake, "received");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"signal SIGTERM\r\n", "exit\r\n"}));
    EXPECT_TRUE(testsupport::waitUntil(5s, [fake] { return !testsupport::processIsAlive(fake); }));
}

TEST_F(FakeOpenvpnTest, DisconnectWhileAWatchIsPendingLeavesTheWatchToReportExiting) {
    const auto connecting = startPendingWatch(0.05);
    ASSERT_TRUE(connecting) << "no pending watch";
    EXPECT_EQ(exchange("DISCONNECT\n", 10s), "OK\n"s);
    EXPECT_EQ(connecting->readUntilClosed(10s), "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"s);
    EXPECT_EQ(ticksUpToTheReply(), testsupport::fullWatchCountdown());

    const auto received = install_.payloads(firstFake(), "received");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"signal SIGTERM\r\n", "exit\r\n"}));
}

TEST_F(FakeOpenvpnTest, SecondConnectWhileTheFirstWatchIsPendingAnswersEachClientAtMostOnce) {
    const auto first = startPendingWatch(0.05);
    ASSERT_TRUE(first) << "no pending watch";
    install_.setScenario("connect at-once\n");
    TcpClient second(daemon_->port());
    ASSERT_TRUE(second.send(request()));
    EXPECT_EQ(second.readUntilClosed(10s), "OK\n"s);
    const auto firstReceived = first->readUntilClosed(10s);
    ASSERT_TRUE(firstReceived.has_value()) << "the first client's connection was left open";
    EXPECT_TRUE(firstReceived->empty() || *firstReceived == "OK\n" || testsupport::isWatchFailureReply(*firstReceived))
        << *firstReceived;

    // The second launch removed the first fake.
    const auto fakes = install_.fakeProcessIds();
    ASSERT_EQ(fakes.size(), 2u);
    EXPECT_FALSE(testsupport::processIsAlive(fakes.front()));

    // No watch timer runs on once both clients are closed (ticks are 150 ms apart).
    const std::size_t ticksAfterReplies = ticksUpToTheReply().size();
    std::this_thread::sleep_for(750ms);
    EXPECT_EQ(testsupport::watchTickValues(daemon_->output()).size(), ticksAfterReplies);

    // A reply written to a closed client descriptor could land on a socket that reused its
    // number, such as the management connection.
    for (const auto& record : install_.transcript()) {
        if (record.event == "received") {
            EXPECT_NE(record.payload.rfind("OK", 0), 0u) << record.payload;
            EXPECT_NE(record.payload.rfind("ERROR,", 0), 0u) << record.payload;
        }
    }
}

}  // namespace
