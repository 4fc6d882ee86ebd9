// Debian's OpenVPN brought up by a service that runs as uid 65534 with CAP_NET_ADMIN alone: the
// tunnel device gets its address, and OpenVPN holds exactly that user and capability.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_credentials.h"
#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/e2e_real_openvpn.h"
#include "support/e2e_service.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Starts the daemon with --user nobody against a loopback OpenVPN server, sends one CONNECT, and
// inspects the OpenVPN process that results. SetUp starts the server first, because the client
// profile is taken from it, and puts wrapper and profile into the directory the daemon is then
// given. The credentials are read while the tunnel is up, before the closing DISCONNECT ends that
// process.
constexpr std::uint32_t kNobody = 65534;
constexpr const char* kPassword = "Zebra42 own user";
constexpr const char* kProgramName = "openvpn";
// The server hands out addresses of 10.213.0.0/24; the client's tun device takes one.
constexpr const char* kTunnelNetwork = "inet 10.213.0.";

class RealOpenvpnServiceUserTest : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // so daemon_ may be null there.
    void SetUp() override {
        if (const auto reason = testsupport::realOpenvpnUnavailable()) {
            GTEST_SKIP() << *reason;
        }
        if (const auto reason = testsupport::tunDeviceForEveryUserProblem()) {
            GTEST_SKIP() << *reason;
        }
        server_ = std::make_unique<testsupport::LoopbackOpenvpnServer>(testsupport::kTestUser, kPassword);
        ASSERT_TRUE(server_->waitUntilReady(15s)) << server_->log();
        // Root's installation, which the service's user may read but not change.
        ::chmod(install_.path().c_str(), 0755);
        testsupport::installStdinWrapper(install_ / kProgramName);
        testsupport::writeFile(install_ / "client.ovpn", server_->clientProfileWithTunDevice(install_.path()),
                               0644);
    }

    void TearDown() override {
        // The daemon goes before the sweep, so that it is not there to start another OpenVPN
        // behind it.
        daemon_.reset();
        testsupport::killProcessesNamedIn(kProgramName, install_.path());
    }

    // Copes with a daemon not yet started, but server_ must be set.
    std::string diagnostics() const {
        return "daemon log:\n" + (daemon_ ? daemon_->output() : "") + "\nserver log:\n" + server_->log();
    }

    // Members are destroyed in reverse order: the daemon, then its installation directory, then
    // the server.
    std::unique_ptr<testsupport::LoopbackOpenvpnServer> server_;
    testsupport::TempDir install_;
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
};

TEST_F(RealOpenvpnServiceUserTest,
       TunnelComesUpWithOpenvpnAsTheServiceUserHoldingNetworkAdministrationAlone) {
    // A scale of 0.25 shortens the service's built-in pauses, so 3 s becomes 0.75 s.
    daemon_ = std::make_unique<testsupport::DaemonProcess>(std::vector<std::string>{
        "--install-dir", install_.path().string(), "--time-scale", "0.25", "--user", "nobody"});
    ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();

    const auto reply = testsupport::exchange(
        daemon_->port(),
        testsupport::connectRequest(testsupport::kTestUser, kPassword, testsupport::kTestHead), 60s);
    // The reply is optional: no answer within 60 s compares unequal and fails here too.
    ASSERT_EQ(reply, "OK\n"s) << diagnostics();
    EXPECT_TRUE(daemon_->waitForOutput("Initialization Sequence Completed", 5s)) << diagnostics();

    // OpenVPN gave its tun device the pushed address, which takes CAP_NET_ADMIN.
    const auto addresses = testsupport::runCommand({"/sbin/ip", "-o", "address", "show"}, install_.path());
    EXPECT_THAT(addresses.output, testing::HasSubstr(kTunnelNetwork)) << addresses.output << diagnostics();

    const auto openvpns = testsupport::processIdsNamed(kProgramName);
    // Fatal, since front() needs an element, and with two processes the credentials might be the
    // wrong one's.
    ASSERT_EQ(openvpns.size(), 1u) << diagnostics();
    const auto credentials = platform::readProcessCredentials(openvpns.front());
    ASSERT_TRUE(credentials.has_value());
    // Linux keeps four ids of each kind: real, effective, saved and file system. A saved id left
    // at 0 would let the process become root again.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(credentials->userIds[i], kNobody) << "user id " << i;
        EXPECT_EQ(credentials->groupIds[i], kNobody) << "group id " << i;
    }
    const std::uint64_t networkAdministration = platform::capabilityBit(CAP_NET_ADMIN);
    // Equality rather than a bit test, so that any further capability fails as well.
    EXPECT_EQ(credentials->effective, networkAdministration);
    EXPECT_EQ(credentials->permitted, networkAdministration);
    EXPECT_EQ(credentials->inheritable, networkAdministration);
    // A program run by a user other than root keeps a capability across exec through the ambient
    // set, which requires it to be permitted and inheritable too.
    EXPECT_EQ(credentials->ambient, networkAdministration);
    EXPECT_EQ(credentials->bounding, networkAdministration);
    // With this flag set, exec grants nothing through set-user-ID bits or file capabilities.
    EXPECT_TRUE(credentials->noNewPrivileges);

    // The service, as the same user, ends its own OpenVPN.
    EXPECT_EQ(testsupport::exchange(daemon_->port(), "DISCONNECT\n", 30s), "OK\n"s);
    // Polled, because the process may leave the process table slightly later than the reply
    // arrives.
    EXPECT_TRUE(testsupport::waitUntil(10s, [] {
        return testsupport::processIdsNamed(kProgramName).empty();
    })) << diagnostics();
}

}  // namespace
