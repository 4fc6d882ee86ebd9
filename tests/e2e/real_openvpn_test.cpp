// The whole service, as the real daemon binary, bringing a real OpenVPN tunnel up and down
// against an OpenVPN server on the loopback interface. The installation directory holds the
// stdin wrapper from packaging/ as "openvpn", in front of Debian's OpenVPN. Each test runs in
// namespaces of its own, so the service's OpenVPN processes meet no other "openvpn".
#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/e2e_real_openvpn.h"
#include "support/e2e_service.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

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
        startDaemon();
    }

    // The wrapper as "openvpn", pointed at a recorder that notes the management password
    // and then runs Debian's OpenVPN in its own place.
    void install() {
        testsupport::writeFile(install_ / kProgramName,
                               testsupport::readFile(QUILLWORT_SOURCE_DIR "/packaging/openvpn-stdin-wrapper"), 0755);
        testsupport::writeFile(install_ / "client.ovpn", server_->clientProfile());
        std::filesystem::copy_file(testsupport::toolPath("stdin_recorder"), recorder_ / kProgramName);
    }

    void startDaemon() {
        // The daemon hands its environment on to the programs it starts.
        ::setenv("QUILLWORT_OPENVPN", (recorder_ / kProgramName).c_str(), 1);
        ::setenv("QUILLWORT_STDIN_TARGET", testsupport::kRealOpenvpn, 1);
        ::setenv("QUILLWORT_STDIN_RECORD", managementPasswordFile().c_str(), 1);
        daemon_ = std::make_unique<DaemonProcess>(std::vector<std::string>{
            "--install-dir", install_.path().string(), "--management-port",
            std::to_string(testsupport::freeLoopbackPort()), "--time-scale", "0.25"});
        for (const char* name : {"QUILLWORT_OPENVPN", "QUILLWORT_STDIN_TARGET", "QUILLWORT_STDIN_RECORD"}) {
            ::unsetenv(name);
        }
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    std::filesystem::path managementPasswordFile() const { return recorder_ / "management-password"; }

    std::optional<std::string> connect(const std::string& password) {
        return testsupport::exchange(daemon_->port(), testsupport::connectRequest(kTestUser, password, testsupport::kTestHead), 60s);
    }

    std::string diagnostics() const {
        return "daemon log:\n" + daemon_->output() + "\nserver log:\n" + server_->log();
    }

    void TearDown() override {
        if (!daemon_) {
            return;
        }
        const std::string managementPassword = testsupport::readFile(managementPasswordFile());
        testsupport::expectNoSecretsLogged(daemon_->output(), managementPassword.empty()
                                                                  ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{managementPassword});
        daemon_.reset();
        testsupport::killProcessesNamedIn(kProgramName, install_.path());
    }

    std::unique_ptr<testsupport::LoopbackOpenvpnServer> server_;
    testsupport::TempDir install_;
    testsupport::TempDir recorder_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(RealOpenvpnTest, RightCredentialsBringTheTunnelUp) {
    EXPECT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    // The management password went through the wrapper's pipe, and the check above is real.
    EXPECT_EQ(testsupport::readFile(managementPasswordFile()).size(), 5u);
}

TEST_F(RealOpenvpnTest, DisconnectLeavesNoOpenvpnProcess) {
    ASSERT_EQ(connect(kPassword), "OK\n"s) << diagnostics();
    ASSERT_FALSE(testsupport::processIdsNamed(kProgramName).empty());

    EXPECT_EQ(testsupport::exchange(daemon_->port(), "DISCONNECT\n", 30s), "OK\n"s);
    EXPECT_TRUE(testsupport::waitUntil(5s, [] { return testsupport::processIdsNamed(kProgramName).empty(); }))
        << diagnostics();
}

TEST_F(RealOpenvpnTest, WrongPasswordFailsWithTheLastState) {
    const auto reply = connect("Zebra42 wrong");
    ASSERT_TRUE(reply.has_value()) << diagnostics();
    EXPECT_TRUE(testsupport::isWatchFailureReply(*reply)) << *reply << diagnostics();
    // OpenVPN gives up on the server's AUTH_FAILED and reports that it is exiting.
    EXPECT_EQ(*reply, "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n") << diagnostics();
}

}  // namespace
