// The quillwort client against the real daemon driving the fake OpenVPN: connect with the
// password on standard input or typed on a terminal, status, disconnect, and the daemon's
// failure replies as the client tells them.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/outcome.h"
#include "support/client_process.h"
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/e2e_service.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ClientRun;
using testsupport::runClient;

// Holds the mark the daemon's log is searched for, and a blank.
const std::string kPassword = std::string(testsupport::kPasswordMark) + " client";

// Runs the real client against a daemon of the test's own. A test writes the scenario, calls
// startDaemon() and then runs clients; withPort() and client() read the port from daemon_, which
// is null until then.
class ClientWithDaemon : public testing::Test {
protected:
    // At 0.3 a connect waits about two seconds for its reply: long enough to look at the
    // waiting client, short enough for the suite.
    void startDaemon(std::vector<std::string> extraOptions = {}, double timeScale = 0.3) {
        std::vector<std::string> options = install_.daemonOptions();
        options.insert(options.end(), {"--time-scale", std::to_string(timeScale)});
        // The test's own options go last, so they win over those of the installation and the time
        // scale.
        options.insert(options.end(), extraOptions.begin(), extraOptions.end());
        daemon_ = std::make_unique<testsupport::DaemonProcess>(options);
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    std::vector<std::string> withPort(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), {"--port", std::to_string(daemon_->port())});
        return arguments;
    }

    // The one the service is told.
    std::string installDirectory() const {
        // Gives the path the daemon was started with, so otherInstallDirectory_ has to be set
        // before the first call.
        return otherInstallDirectory_.empty() ? install_.directory().string() : otherInstallDirectory_;
    }

    ClientRun client(const std::vector<std::string>& arguments, const std::string& standardInput = "") const {
        return runClient(withPort(arguments), standardInput);
    }

    void TearDown() override {
        // Null when a test ended before it started a daemon; there is no log to look at then.
        if (!daemon_) {
            return;
        }
        // Checked before HasFailure(), so that a secret found here also gets the log printed.
        testsupport::expectNoSecretsLogged(daemon_->output(), {});
        if (HasFailure()) {
            std::cout << "daemon log:\n" << daemon_->output();
        }
    }

    // Declared before daemon_ and so destroyed after it: the daemon's object goes while its
    // installation still exists.
    testsupport::FakeOpenvpnInstallation install_{testsupport::uniqueProgramName()};
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
    std::string otherInstallDirectory_;
};

TEST_F(ClientWithDaemon, ConnectsWithThePasswordOnStandardInputAndReportsTheState) {
    install_.setScenario("connect 1000\n");  // the client is still there to be looked at
    startDaemon();
    const ClientRun before = client({"status"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.standardOutput, "No tunnel has been started since the service started.\n");

    std::string seenWhileWaiting;
    // The callback gets the running client's process id. It waits until the fake has recorded the
    // password, so the client is looked at after it has read and passed on the secret, while it
    // still waits for the reply.
    const ClientRun connect =
        runClient(withPort({"connect", "--user", testsupport::kTestUser, "--head", testsupport::kTestHead}),
                  kPassword + "\n", [&](int pid) {
                      EXPECT_TRUE(install_.waitForRecord("credential-password", std::nullopt, 10s));
                      seenWhileWaiting = testsupport::argumentsAndEnvironmentOf(pid);
                  });
    EXPECT_EQ(connect.status, 0) << connect.standardError;
    EXPECT_EQ(connect.standardOutput, "The tunnel is up.\n");
    // Not a terminal: no waiting line.
    EXPECT_EQ(connect.standardError, "");
    // Shows that the arguments were really read; on an empty text the search for the password
    // below would pass without proving anything.
    EXPECT_NE(seenWhileWaiting.find(testsupport::kTestUser), std::string::npos)
        << "the client's vector was not read";
    EXPECT_EQ(seenWhileWaiting.find(testsupport::kPasswordMark), std::string::npos);
    const int fake = install_.fakeProcessIds().at(0);
    // One element: the password arrived once, with its blank kept and the newline that ended the
    // input removed.
    EXPECT_EQ(install_.payloads(fake, "credential-password"), std::vector<std::string>{kPassword});

    const ClientRun after = client({"status"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.standardOutput, "The tunnel is up.\n");

    const ClientRun disconnect = client({"disconnect"});
    EXPECT_EQ(disconnect.status, 0);
    // The first 46 characters are exactly the expected text; what follows it is left open.
    EXPECT_EQ(disconnect.standardOutput.substr(0, 46), "The service has told OpenVPN to end the tunnel");
    // The reply alone does not show that the tunnel program was told, so its own record of the
    // signal is awaited before the next status.
    EXPECT_TRUE(install_.waitForRecord("received", "signal SIGTERM\r\n", 5s));
    EXPECT_NE(client({"status"}).standardOutput, "The tunnel is up.\n");
}

TEST_F(ClientWithDaemon, StatusWhileAConnectWaitsChangesNothing) {
    install_.setScenario("connect 1500\n");
    startDaemon();
    // A plain connection takes the place of a connect client, so the test can leave the reply
    // unread while it runs status.
    testsupport::TcpClient pending(daemon_->port());
    ASSERT_TRUE(pending.send(testsupport::connectRequest(testsupport::kTestUser, kPassword, "")));
    ASSERT_TRUE(install_.waitForRecord("credential-password", std::nullopt, 10s));

    const ClientRun during = client({"status"});
    EXPECT_EQ(during.status, 0);
    // Only the 27 characters before the state's name are compared, since the state reached by then
    // depends on timing.
    EXPECT_EQ(during.standardOutput.substr(0, 27), "The tunnel's last state is ");
    EXPECT_NE(during.standardOutput, "The tunnel is up.\n");
    // The waiting connect still gets its own OK: the status request neither answered it nor ended
    // it.
    EXPECT_EQ(pending.readUntilClosed(15s), std::optional<std::string>("OK\n"));
}

TEST_F(ClientWithDaemon, ReadsTheTypedPasswordWithoutEchoAndShowsTheWait) {
    install_.setScenario("connect 2500\n");  // a wait long enough to be shown
    // Full durations in place of the fixture's 0.3, so that the wait lasts until the client's
    // counter shows 1 s.
    startDaemon({}, 1.0);
    // The prompt names the user, so "alice" here has to agree with kTestUser. The password is
    // typed once this text has appeared.
    const auto run = testsupport::runClientOnTerminal(withPort({"connect", "--user", testsupport::kTestUser}),
                                                      "Password for alice: ", kPassword + "\n", 20s);
    ASSERT_TRUE(run.promptSeen) << run.screen;
    EXPECT_EQ(run.status, 0) << run.screen;
    // With echo left on, the terminal would have shown the typed password among the rest of the
    // screen.
    EXPECT_EQ(run.screen.find(testsupport::kPasswordMark), std::string::npos) << run.screen;
    // The carriage return takes the cursor back to the start of the line, so each count overwrites
    // the one before.
    EXPECT_NE(run.screen.find("\rwaiting for the tunnel\u2026 1 s"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("The tunnel is up."), std::string::npos) << run.screen;
    const int fake = install_.fakeProcessIds().at(0);
    EXPECT_EQ(install_.payloads(fake, "credential-password"), std::vector<std::string>{kPassword});
}

TEST_F(ClientWithDaemon, ReadsThePasswordFile) {
    startDaemon({}, 0.02);
    testsupport::TempDir scratch;
    // Only the first line is the password. The payload compared below would differ if the second
    // line or the newline were sent along.
    testsupport::writeFile(scratch / "password", kPassword + "\nsecond line\n", 0600);
    const ClientRun run = client(
        {"connect", "--user", testsupport::kTestUser, "--password-file", (scratch / "password").string()});
    EXPECT_EQ(run.status, 0) << run.standardError;
    const int fake = install_.fakeProcessIds().at(0);
    EXPECT_EQ(install_.payloads(fake, "credential-password"), std::vector<std::string>{kPassword});
}

struct FailureCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> daemonOptions;
    std::string installDirectory;  // none: the fake's
    // The cases tell three kinds apart: 1 when the tunnel did not come up, 4 when the installation
    // cannot be used, 5 when OpenVPN started but did not keep running.
    int exitStatus;
    // How the sentence after "quillwort: " begins, from a service that answers DETAIL and from
    // one that does not; DIR stands for the installation directory, PROGRAM for the program.
    std::string withDetail;
    std::string withoutDetail;
};

void PrintTo(const FailureCase& failureCase, std::ostream* out) {
    *out << failureCase.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class ClientDaemonFailures : public ClientWithDaemon, public testing::WithParamInterface<FailureCase> {
protected:
    // Asks the running daemon which sentence to expect, so the same cases hold for either kind of
    // service. No reply counts as no detail.
    bool daemonAnswersDetail() const {
        const auto reply = testsupport::exchange(daemon_->port(), "DETAIL\n", 5s);
        return reply && reply->starts_with("OK,");
    }
};

TEST_P(ClientDaemonFailures, AreToldWithTheirSentenceAndExitStatus) {
    install_.setScenario(GetParam().scenario);
    // Set before installDirectory() is called, which supplies both the daemon's option and the
    // path put into the expected sentence.
    otherInstallDirectory_ = GetParam().installDirectory;
    std::vector<std::string> daemonOptions = GetParam().daemonOptions;
    // Comes after the case's own options, and startDaemon() puts them all behind the
    // installation's, so this directory is the one in force.
    daemonOptions.insert(daemonOptions.end(), {"--install-dir", installDirectory()});
    // Not shorter: every duration scales, the time the client has for its request line (1 s
    // here) and the pause before the service looks whether OpenVPN still runs (600 ms) too.
    startDaemon(daemonOptions, 0.2);
    const ClientRun run = client({"connect", "--user", testsupport::kTestUser}, kPassword + "\n");
    std::string expected =
        "quillwort: " + (daemonAnswersDetail() ? GetParam().withDetail : GetParam().withoutDetail);
    // A loop, because exits_at_once names DIR twice. Each search starts again at the front, so the
    // directory's path must not itself contain "DIR" or the loop would not end. For
    // directory_missing the sentence becomes "the installation directory /nonexistent/quillwort
    // does not exist."
    for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR")) {
        expected.replace(at, 3, installDirectory());
    }
    if (const auto at = expected.find("PROGRAM"); at != std::string::npos) {
        expected.replace(at, 7, install_.programName());
    }
    EXPECT_EQ(run.status, GetParam().exitStatus) << run.standardError;
    // Compared by beginning and end only: tunnel_never_up leaves OpenVPN's last state open, and
    // the pointer to further reading closes each message.
    EXPECT_TRUE(run.standardError.starts_with(expected)) << run.standardError << "\nexpected: " << expected;
    EXPECT_TRUE(run.standardError.ends_with(client::whereToReadMore() + "\n")) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
}

// Options given later override the fixture's.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientDaemonFailures,
    testing::Values(
        FailureCase{"tunnel_never_up",
                    "connect never\n",
                    {},
                    "",
                    1,
                    "The tunnel did not come up; OpenVPN's last state was ",
                    "The tunnel did not come up; OpenVPN's last state was "},
        FailureCase{
            "password_refused",
            "auth reject\n",
            {},
            "",
            1,
            "The tunnel did not come up; OpenVPN's last state was EXITING. The service says: the server "
            "refused the user name or password (auth-failure).",
            "The tunnel did not come up; OpenVPN's last state was EXITING."},
        FailureCase{"exits_at_once",
                    "start exit-at-once\n",
                    {},
                    "",
                    5,
                    "OpenVPN (DIR/PROGRAM) was started but did not keep running; check DIR/client.ovpn.",
                    "OpenVPN was started but did not keep running; check the client.ovpn in the service's "
                    "installation directory."},
        FailureCase{"program_missing",
                    "",
                    {"--program-name", "absent-program"},
                    "",
                    4,
                    "The service cannot use its installation: the program DIR/absent-program does not exist.",
                    "There is no OpenVPN program in the service's installation directory."},
        FailureCase{"directory_missing",
                    "",
                    {},
                    "/nonexistent/quillwort",
                    4,
                    "The service cannot use its installation: the installation directory DIR does not exist.",
                    "The service's installation directory is missing or not a directory."}),
    [](const testing::TestParamInfo<FailureCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Ctrl-C while a connect waits ends the attempt it started: the tunnel that was on its way
// is told to end and never comes up.
TEST_F(ClientWithDaemon, InterruptedConnectEndsItsAttempt) {
    // The tunnel cannot come up by itself in this scenario, so the client is still waiting when
    // the signal arrives.
    install_.setScenario("connect never\n");
    startDaemon();
    const ClientRun run =
        runClient(withPort({"connect", "--user", testsupport::kTestUser}), kPassword + "\n", [&](int pid) {
            // Once the fake has the password, the request has reached the service. An earlier
            // signal could hit the client before there was an attempt to end.
            ASSERT_TRUE(install_.waitForRecord("credential-password", std::nullopt, 10s));
            ::kill(pid, SIGINT);
        });
    // The shell's convention for a program ended by a signal: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(run.status, 130);
    // Two messages in order: the first as the signal is taken, the second once the service has
    // answered the DISCONNECT. The whole text is compared, so any other line on standard error
    // fails the test.
    EXPECT_EQ(run.standardError,
              "quillwort: interrupted by SIGINT: disconnecting\u2026 (Ctrl-C to stop waiting)\n"
              "quillwort: Interrupted by SIGINT while waiting for the tunnel. DISCONNECT sent, so "
              "that the attempt does not come up later; the service answered OK. " +
                  client::whereToReadMore() + "\n");
    // The fake's record shows that the DISCONNECT went on to the tunnel program as a signal,
    // beyond the OK the client was given.
    EXPECT_TRUE(install_.waitForRecord("received", "signal SIGTERM\r\n", 5s));
    const ClientRun after = client({"status"});
    EXPECT_EQ(after.status, 0);
    EXPECT_NE(after.standardOutput, "The tunnel is up.\n");
}

}  // namespace
