// The whole service, as the real daemon binary, bringing a real OpenVPN tunnel up and down
// against an OpenVPN server on the loopback interface. The installation directory holds the
// stdin wrapper from packaging/ as "openvpn", in front of Debian's OpenVPN. Each test runs in
// namespaces of its own, so the service's OpenVPN processes meet no other "openvpn". Where the
// kernel offers Landlock the service, and so OpenVPN, runs confined to its files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "control/detail_report.h"
#include "control/request_lines.h"
#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/e2e_real_openvpn.h"
#include "support/e2e_service.h"
#include "support/forked_client.h"
#include "support/forked_listener.h"
#include "support/private_bus.h"
#include "support/service_directories.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::DaemonProcess;

using testsupport::kTestUser;
// Blank, quotes and a backslash go through the management interface's escapes and come out
// whole in the server's credential check.
constexpr const char* kPassword = "Zebra42 \"q\" \\back";
// The service looks for, and kills, processes of its built-in program name.
constexpr const char* kProgramName = "openvpn";

class RealOpenvpnTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = testsupport::realOpenvpnUnavailable()) {
            GTEST_SKIP() << *reason;
        }
        server_ = std::make_unique<testsupport::LoopbackOpenvpnServer>(kTestUser, kPassword);
        ASSERT_TRUE(server_->waitUntilReady(15s)) << server_->log();
        install();
    }

    // The wrapper as "openvpn", pointed at a recorder that notes the management password
    // (in the runtime directory, where the confined service may write) and then runs
    // Debian's OpenVPN in its own place. The recorder lies beside the installation
    // directory, beneath the parent that the service may run programs from.
    void install() {
        testsupport::installStdinWrapper(install_ / kProgramName);
        testsupport::writeFile(install_ / "client.ovpn", server_->clientProfile());
        std::filesystem::create_directory(recorder_);
        std::filesystem::copy_file(testsupport::toolPath("stdin_recorder"), recorder_ / kProgramName);
    }

    // No time scale: the service's built-in durations.
    void startDaemon(std::optional<double> timeScale = 0.25, const std::vector<std::string>& more = {}) {
        // The daemon hands its environment on to the programs it starts.
        ::setenv("QUILLWORT_OPENVPN", (recorder_ / kProgramName).c_str(), 1);
        ::setenv("QUILLWORT_STDIN_TARGET", testsupport::kRealOpenvpn, 1);
        ::setenv("QUILLWORT_STDIN_RECORD", managementPasswordFile().c_str(), 1);
        std::vector<std::string> options = directories_.daemonOptions();
        if (timeScale) {
            options.insert(options.end(), {"--time-scale", std::to_string(*timeScale)});
        }
        options.insert(options.end(), more.begin(), more.end());
        daemon_ = std::make_unique<DaemonProcess>(options);
        for (const char* name : {"QUILLWORT_OPENVPN", "QUILLWORT_STDIN_TARGET", "QUILLWORT_STDIN_RECORD"}) {
            ::unsetenv(name);
        }
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    std::filesystem::path managementPasswordFile() const {
        return directories_.runtimeDirectory() / "management-password";
    }

    std::optional<std::string> connect(const std::string& password,
                                       const std::string& head = testsupport::kTestHead) {
        return testsupport::exchange(daemon_->port(), testsupport::connectRequest(kTestUser, password, head),
                                     60s);
    }

    std::string diagnostics() const {
        return "daemon log:\n" + daemon_->output() + "\nserver log:\n" + server_->log();
    }

    static bool noOpenvpnLeft(std::chrono::milliseconds timeout) {
        return testsupport::waitUntil(timeout,
                                      [] { return testsupport::processIdsNamed(kProgramName).empty(); });
    }

    void TearDown() override {
        if (!daemon_) {
            return;
        }
        const std::string managementPassword = testsupport::readFile(managementPasswordFile());
        testsupport::expectNoSecretsLogged(
            daemon_->output(), managementPassword.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{managementPassword});
        daemon_.reset();
        testsupport::killProcessesNamedIn(kProgramName, install_);
    }

    std::unique_ptr<testsupport::LoopbackOpenvpnServer> server_;
    testsupport::ServiceDirectories directories_;
    const std::filesystem::path install_ = directories_.installDirectory();
    const std::filesystem::path recorder_ = directories_.root() / "recorder";
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(RealOpenvpnTest, RightCredentialsBringTheTunnelUpAndOpenvpnsOutputIsLogged) {
    startDaemon();
    EXPECT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    // The management password went through the wrapper's pipe, and the check above is real.
    EXPECT_EQ(testsupport::readFile(managementPasswordFile()).size(), 5u);
    EXPECT_TRUE(daemon_->waitForOutput("Initialization Sequence Completed", 5s)) << diagnostics();
    const std::string log = daemon_->output();
    const auto completed = log.find("Initialization Sequence Completed");
    const auto lineStart = log.rfind('\n', completed) + 1;
    EXPECT_EQ(log.compare(lineStart, 8, "openvpn["), 0) << log.substr(lineStart, completed - lineStart);
}

// OpenVPN refuses an empty argument: a head that is empty, or only blanks, must give none, and
// the tunnel comes up with the configuration alone. DETAIL then tells where it runs.
TEST_F(RealOpenvpnTest, NoHeadBringsTheTunnelUpWithTheConfigurationAlone) {
    startDaemon();
    ASSERT_EQ(connect(kPassword, ""), "OK\n"s) << diagnostics();
    ASSERT_EQ(connect(kPassword, " "), "OK\n"s) << diagnostics();
    const auto reply = testsupport::exchange(daemon_->port(), control::detailRequestLine(), 10s).value_or("");
    ASSERT_TRUE(reply.starts_with("OK,")) << reply;
    const auto detail = control::parseDetailJson(std::string_view(reply).substr(3));
    ASSERT_TRUE(detail) << reply;
    EXPECT_EQ(detail->state, "CONNECTED");
    EXPECT_EQ(detail->serverAddress, "127.0.0.1");
    EXPECT_EQ(detail->serverPort, server_->port());
    EXPECT_TRUE(detail->tunnelAddress) << reply;
    EXPECT_TRUE(detail->pid && testsupport::processIsAlive(*detail->pid)) << reply;
}

// At the built-in durations both answers follow OpenVPN's own events: neither waits for a
// pause (3 s before the management connection, the 5-second hold). The ceilings are generous;
// the figures are printed.
TEST_F(RealOpenvpnTest, DisconnectLeavesNoOpenvpnProcess) {
    startDaemon(std::nullopt);
    using std::chrono::steady_clock;
    const auto connectSent = steady_clock::now();
    ASSERT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    const auto connectTook = steady_clock::now() - connectSent;
    ASSERT_FALSE(testsupport::processIdsNamed(kProgramName).empty());

    const auto disconnectSent = steady_clock::now();
    EXPECT_EQ(testsupport::exchange(daemon_->port(), "DISCONNECT\n", 30s), "OK\n"s);
    const auto disconnectTook = steady_clock::now() - disconnectSent;
    EXPECT_TRUE(noOpenvpnLeft(1s)) << "answered before OpenVPN had gone\n" << diagnostics();
    const auto inMilliseconds = [](auto duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };
    std::cout << "connect answered after " << inMilliseconds(connectTook) << " ms, disconnect after "
              << inMilliseconds(disconnectTook) << " ms\n";
    EXPECT_LT(connectTook, 3s);
    EXPECT_LT(disconnectTook, 4s);
}

// Another user listening on 127.0.0.1:12345, where the management interface once was, changes
// nothing: the tunnel comes up, and nothing reaches that port. (This test's network is its own,
// so the port is taken from nobody.)
TEST_F(RealOpenvpnTest, AnotherUserListeningOnTheOldManagementPortChangesNothing) {
    testsupport::ForkedListener squatter(testsupport::kOtherUser, 0ms, 12345);
    if (!squatter.ready()) {
        GTEST_SKIP() << (squatter.portTaken() ? "127.0.0.1:12345 is held by someone else: not taken from them"
                                              : "could not listen on 127.0.0.1:12345 as another user");
    }
    startDaemon();
    EXPECT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    EXPECT_EQ(squatter.bytesReceived(), "") << "something reached the old management port";
}

// A tunnel whose server goes away is followed after OK: STATUS says RECONNECTING, DETAIL gives
// OpenVPN's reason, and the client says so in its sentence.
TEST_F(RealOpenvpnTest, ATunnelWhoseServerGoesAwayShowsAsReconnectingWithItsReason) {
    startDaemon(std::nullopt);
    ASSERT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    server_->stop();
    ASSERT_TRUE(testsupport::waitUntil(60s, [this] {
        return testsupport::exchange(daemon_->port(), "STATUS\n", 10s) == "OK,RECONNECTING\n"s;
    })) << diagnostics();
    const auto reply = testsupport::exchange(daemon_->port(), control::detailRequestLine(), 10s).value_or("");
    ASSERT_TRUE(reply.starts_with("OK,")) << reply;
    const auto detail = control::parseDetailJson(std::string_view(reply).substr(3));
    ASSERT_TRUE(detail) << reply;
    ASSERT_TRUE(detail->failureReason) << reply;
    // Over TCP the server's end shows as a reset connection; without it, the pings stop.
    const std::string& reason = *detail->failureReason;
    EXPECT_TRUE(reason == "reconnecting: connection-reset" || reason == "reconnecting: ping-restart")
        << reason;
    EXPECT_TRUE(detail->connectedSince.has_value()) << reply;

    const auto told =
        testsupport::runCommand({QUILLWORT_CLIENT_PATH, "status", "--port", std::to_string(daemon_->port())},
                                std::filesystem::temp_directory_path());
    EXPECT_NE(told.output.find(reason), std::string::npos) << told.output;
}

// A head option OpenVPN refuses: the reason is OpenVPN's own error line, not a state.
TEST_F(RealOpenvpnTest, ABadHeadOptionIsToldInOpenvpnsOwnWords) {
    startDaemon();
    EXPECT_EQ(connect(kPassword, "--proto bogus"), "ERROR,VPN_INSTANCE_NOT_RUNNING\n"s) << diagnostics();
    const auto reply = testsupport::exchange(daemon_->port(), control::detailRequestLine(), 10s).value_or("");
    ASSERT_TRUE(reply.starts_with("OK,")) << reply;
    const auto detail = control::parseDetailJson(std::string_view(reply).substr(3));
    ASSERT_TRUE(detail) << reply;
    ASSERT_TRUE(detail->failureReason) << reply;
    EXPECT_NE(detail->failureReason->find("Options error: Bad protocol: 'bogus'"), std::string::npos)
        << *detail->failureReason;
    EXPECT_EQ(detail->failureReason->find("SLEEP"), std::string::npos) << *detail->failureReason;
}

// The tunnel device's names in this network namespace.
std::vector<std::string> tunDevices() {
    std::vector<std::string> names;
    if (struct if_nameindex* interfaces = ::if_nameindex()) {
        for (const struct if_nameindex* entry = interfaces; entry->if_index != 0; ++entry) {
            if (std::string_view(entry->if_name).starts_with("tun")) {
                names.emplace_back(entry->if_name);
            }
        }
        ::if_freenameindex(interfaces);
    }
    return names;
}

// OpenVPN opens /dev/net/tun and sets its device up by ioctl, inside the service's confinement.
TEST_F(RealOpenvpnTest, ATunDeviceComesUp) {
    testsupport::writeFile(install_ / "client.ovpn", server_->clientProfile("tun"));
    const auto before = tunDevices();  // the server's own
    startDaemon();
    EXPECT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    EXPECT_EQ(tunDevices().size(), before.size() + 1) << diagnostics();
}

// The name servers and domain the server pushes go to resolved (a stand-in on a bus of the
// test's own) for the tunnel's device, DETAIL tells them, and DISCONNECT takes them back.
TEST_F(RealOpenvpnTest, PushedDnsIsAppliedToTheTunnelsLinkAndTakenBack) {
    if (const auto reason = testsupport::privateBusUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isUp() && bus.startResolved()) << bus.log();
    server_ = std::make_unique<testsupport::LoopbackOpenvpnServer>(
        kTestUser, kPassword,
        "push \"dhcp-option DNS 10.213.0.1\"\npush \"dhcp-option DNS6 fd00::53\"\n"
        "push \"dhcp-option DOMAIN corp.example\"\n");
    ASSERT_TRUE(server_->waitUntilReady(15s)) << server_->log();
    testsupport::writeFile(install_ / "client.ovpn", server_->clientProfile("tun"));
    const auto before = tunDevices();
    startDaemon(0.25, {"--system-bus", bus.address()});
    ASSERT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    std::string device;
    for (const auto& name : tunDevices()) {
        device = std::find(before.begin(), before.end(), name) == before.end() ? name : device;
    }
    ASSERT_FALSE(device.empty()) << diagnostics();
    const std::string index = std::to_string(::if_nametoindex(device.c_str()));
    const std::vector<std::string> applied{"SetLinkDomains " + index + " corp.example",
                                           "SetLinkDefaultRoute " + index + " no",
                                           "SetLinkDNSEx " + index + " 10.213.0.1 fd00::53"};
    EXPECT_TRUE(testsupport::waitUntil(10s, [&] { return bus.resolvedCalls().size() >= applied.size(); }));
    EXPECT_EQ(bus.resolvedCalls(), applied) << diagnostics();

    // resolved has been called; the service learns its last answer on the run loop, which DETAIL
    // shows once it has.
    std::string detail;
    std::optional<control::DetailReport> report;
    EXPECT_TRUE(testsupport::waitUntil(10s, [&] {
        detail = testsupport::exchange(daemon_->port(), "DETAIL\n", 10s).value_or("");
        report = control::parseDetailJson(detail.substr(std::min<std::size_t>(3, detail.size())));
        return report && report->dns && report->dns->applied;
    }));
    ASSERT_TRUE(report && report->dns) << detail;
    EXPECT_EQ(*report->dns,
              (control::DnsDetail{{"10.213.0.1", "fd00::53"}, {"corp.example"}, false, true, {}}));

    EXPECT_EQ(testsupport::exchange(daemon_->port(), "DISCONNECT\n", 30s), "OK\n"s);
    EXPECT_TRUE(testsupport::waitUntil(10s, [&] { return bus.resolvedCalls().size() > applied.size(); }));
    const auto calls = bus.resolvedCalls();
    EXPECT_EQ(std::vector<std::string>(
                  calls.begin() + static_cast<long>(std::min(calls.size(), applied.size())), calls.end()),
              std::vector<std::string>{"RevertLink " + index})
        << diagnostics();
}

// OpenVPN reports the refusal and exits about 3 s after the request; the watch answers at
// its first tick, 6 s after the request at built-in durations.
TEST_F(RealOpenvpnTest, WrongPasswordIsAnsweredAtTheFirstTickWithTheReason) {
    startDaemon(std::nullopt);
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = connect("Zebra42 wrong");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(reply.has_value()) << diagnostics();
    // OpenVPN gives up on the server's AUTH_FAILED and reports that it is exiting.
    EXPECT_EQ(*reply, "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n") << diagnostics();
    EXPECT_LT(elapsed, 8s) << diagnostics();
    std::cout << "wrong password answered after " << elapsed.count() << " ms\n";
    EXPECT_TRUE(daemon_->waitForOutput(
        "connection failed: the server refused the user name or password (auth-failure)", 2s))
        << diagnostics();
    EXPECT_TRUE(noOpenvpnLeft(5s)) << diagnostics();
}

// OpenVPN would go on trying for ever; the failure reply ends it.
TEST_F(RealOpenvpnTest, ServerDownGivesTheFailureReplyAndLeavesNoOpenvpnProcess) {
    server_->stop();
    startDaemon();
    const auto reply = connect(kPassword);
    ASSERT_TRUE(reply.has_value()) << diagnostics();
    EXPECT_TRUE(testsupport::isWatchFailureReply(*reply)) << *reply << diagnostics();
    EXPECT_TRUE(
        daemon_->waitForOutput("connection failed: OpenVPN reported RECONNECTING (connection-failed)", 2s))
        << diagnostics();
    EXPECT_TRUE(noOpenvpnLeft(5s)) << diagnostics();
}

// The head that made the service a deputy: another user's CONNECT makes root's OpenVPN reach
// its (TCP) server through an HTTP proxy at the control port, which it asks with a line
// beginning "CONNECT" from uid 0. That request is closed without a reply and launches
// nothing: the process table keeps the one OpenVPN the other user's request started, and
// root's remembered fields still bring root's tunnel up.
TEST_F(RealOpenvpnTest, OpenvpnsProxyRequestToTheControlPortIsClosedUnheardAndLaunchesNothing) {
    startDaemon();
    ASSERT_EQ(connect(kPassword), "OK\n"s) << diagnostics();

    const std::string head = fmt::format("--remote 127.0.0.1 {} tcp-client --http-proxy 127.0.0.1 {}",
                                         server_->port(), daemon_->port());
    auto attack = std::async(std::launch::async, [this, head] {
        return testsupport::exchangeAsUser(
            testsupport::kOtherUser, testsupport::kOtherUsersGroup, daemon_->port(),
            testsupport::connectRequest("mallory", "Zebra42-mallory", head), "127.0.0.1", 60s);
    });
    ASSERT_TRUE(daemon_->waitForOutput("client refused without a reply: it is the service's own tunnel", 30s))
        << diagnostics();
    const auto openvpns = testsupport::processIdsNamed(kProgramName);
    const auto reply = testsupport::exchange(daemon_->port(), control::detailRequestLine(), 10s).value_or("");
    ASSERT_TRUE(reply.starts_with("OK,")) << reply;
    const auto detail = control::parseDetailJson(std::string_view(reply).substr(3));
    ASSERT_TRUE(detail && detail->pid) << reply;
    EXPECT_EQ(openvpns, std::vector<int>{*detail->pid}) << diagnostics();
    EXPECT_NE(
        daemon_->output().find(fmt::format("it is the service's own tunnel (process {})", *detail->pid)),
        std::string::npos)
        << diagnostics();

    const auto attackReply = attack.get();
    ASSERT_TRUE(attackReply.has_value()) << diagnostics();
    EXPECT_TRUE(testsupport::isWatchFailureReply(*attackReply)) << *attackReply << diagnostics();
    EXPECT_EQ(server_->log().find("mallory"), std::string::npos) << "the proxy let the tunnel through";

    EXPECT_EQ(testsupport::exchange(daemon_->port(), "CONNECT\n", 60s), "OK\n"s) << diagnostics();
}

}  // namespace
