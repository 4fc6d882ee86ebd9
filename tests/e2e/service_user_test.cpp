// The daemon's own user: --user drops root for a user holding CAP_NET_ADMIN alone, and the
// OpenVPN it starts (the fake here) inherits exactly that; a start as another user keeps it.
#include <cap-ng.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_credentials.h"
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/e2e_service.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::DaemonProcess;

constexpr std::uint32_t kNobody = 65534;
constexpr std::uint64_t kNetworkAdministration = platform::capabilityBit(CAP_NET_ADMIN);
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// A start as uid and gid 65534 with no groups, through util-linux's setpriv.
const std::vector<std::string> kAsNobody{kSetpriv, "--reuid", "65534", "--regid", "65534", "--clear-groups"};

// Every id is the user's and every capability set is CAP_NET_ADMIN alone.
void expectUserWithNetworkAdministrationAlone(const platform::ProcessCredentials& credentials,
                                              const std::string& who) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(credentials.userIds[i], kNobody) << who << ": user id " << i;
        EXPECT_EQ(credentials.groupIds[i], kNobody) << who << ": group id " << i;
    }
    EXPECT_EQ(credentials.effective, kNetworkAdministration) << who << ": CapEff";
    EXPECT_EQ(credentials.permitted, kNetworkAdministration) << who << ": CapPrm";
    EXPECT_EQ(credentials.inheritable, kNetworkAdministration) << who << ": CapInh";
    EXPECT_EQ(credentials.ambient, kNetworkAdministration) << who << ": CapAmb";
    EXPECT_EQ(credentials.bounding, kNetworkAdministration) << who << ": CapBnd";
    EXPECT_TRUE(credentials.noNewPrivileges) << who;
}

class ServiceUserTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "starting the daemon as root and as another user needs root";
        }
        // The service user reads the installation, which stays root's; the fake writes its
        // transcript into a file that user may write, in the runtime directory.
        install_.admitServiceUser(kNobody, kNobody);
        install_.setScenario("connect at-once\n");
    }

    std::vector<std::string> options() const {
        auto options = install_.daemonOptions();
        options.insert(options.end(), {"--time-scale", "0.02"});
        return options;
    }

    // A CONNECT answered OK; the fake that brought the tunnel up.
    int connectedFake(DaemonProcess& daemon) {
        const auto reply = testsupport::exchange(
            daemon.port(),
            testsupport::connectRequest(testsupport::kTestUser, "Zebra42x", testsupport::kTestHead), 20s);
        EXPECT_EQ(reply, std::optional<std::string>("OK\n")) << daemon.output();
        const auto fakes = install_.fakeProcessIds();
        return fakes.empty() ? -1 : fakes.back();
    }

    testsupport::FakeOpenvpnInstallation install_{testsupport::uniqueProgramName()};
};

TEST_F(ServiceUserTest, StartedByRootWithUserTheServiceAndItsOpenvpnHoldNetworkAdministrationAlone) {
    auto with = options();
    with.insert(with.end(), {"--user", "nobody"});
    DaemonProcess daemon(with);
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    EXPECT_THAT(daemon.output(), HasSubstr("running as user nobody (uid 65534, gid 65534)"));

    const auto service = platform::readProcessCredentials(daemon.pid());
    ASSERT_TRUE(service.has_value());
    expectUserWithNetworkAdministrationAlone(*service, "service");

    const int fake = connectedFake(daemon);
    ASSERT_GT(fake, 0);
    const auto openvpn = platform::readProcessCredentials(fake);
    ASSERT_TRUE(openvpn.has_value()) << "the fake has gone";
    expectUserWithNetworkAdministrationAlone(*openvpn, "fake OpenVPN");
}

TEST_F(ServiceUserTest, StartedByRootWithoutUserTheServiceStaysRootAndSaysSo) {
    DaemonProcess daemon(options());
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    EXPECT_THAT(daemon.output(), HasSubstr("running as root: no --user given"));
    const auto service = platform::readProcessCredentials(daemon.pid());
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->userIds[1], 0u);
    EXPECT_NE(service->effective & platform::capabilityBit(CAP_SYS_ADMIN), 0u);
}

// Refused at the start, before the control port is held: exit status 2 and the reason.
TEST_F(ServiceUserTest, UserThatCannotBeTakenEndsTheStart) {
    struct Refusal {
        const char* name;
        std::vector<std::string> launcher;
        const char* user;
        const char* reason;
    };
    for (const Refusal& refusal :
         {Refusal{"unknown user", {}, "no-such-user-qw", "--user no-such-user-qw: no such user"},
          Refusal{"a user of uid 0", {}, "root", "--user root: names root (uid 0)"},
          Refusal{"a start by another user", kAsNobody, "nobody", "--user nobody needs a start by root"}}) {
        auto with = options();
        with.insert(with.end(), {"--user", refusal.user});
        DaemonProcess daemon(with, true, QUILLWORTD_PATH, refusal.launcher);
        EXPECT_EQ(daemon.waitForExit(10s), 2) << refusal.name;
        EXPECT_THAT(daemon.output(), HasSubstr(refusal.reason)) << refusal.name;
        EXPECT_THAT(daemon.output(), testing::Not(HasSubstr("Socket listening"))) << refusal.name;
    }
}

// Started by another user that may administer the network (here through the file capability
// cap_net_admin=ep, which leaves it neither inheritable nor ambient), the service runs as that
// user and makes CAP_NET_ADMIN ambient, so that OpenVPN inherits it.
TEST_F(ServiceUserTest, StartedByAnotherUserWithNetworkAdministrationItPassesItOnToOpenvpn) {
    testsupport::TempDir copy;
    ::chmod(copy.path().c_str(), 0755);
    const auto daemonCopy = copy.path() / "quillwortd";
    std::filesystem::copy_file(QUILLWORTD_PATH, daemonCopy);
    {
        const int descriptor = ::open(daemonCopy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        capng_clear(CAPNG_SELECT_BOTH);
        capng_update(CAPNG_ADD, static_cast<capng_type_t>(CAPNG_PERMITTED | CAPNG_EFFECTIVE), CAP_NET_ADMIN);
        const int applied = capng_apply_caps_fd(descriptor);
        ::close(descriptor);
        if (applied != 0) {
            GTEST_SKIP() << "this file system keeps no file capabilities";
        }
    }
    // Started by that user, the service finds its runtime directory made for it, as a
    // service manager makes one; it cannot take over root's.
    ASSERT_EQ(::chown(install_.runtimeDirectory().c_str(), kNobody, kNobody), 0);
    DaemonProcess daemon(options(), true, daemonCopy.string(), kAsNobody);
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    const auto service = platform::readProcessCredentials(daemon.pid());
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->userIds[1], kNobody);
    EXPECT_THAT(daemon.output(), HasSubstr("running as uid 65534 as started, passing CAP_NET_ADMIN on"));

    const int fake = connectedFake(daemon);
    ASSERT_GT(fake, 0);
    const auto openvpn = platform::readProcessCredentials(fake);
    ASSERT_TRUE(openvpn.has_value()) << "the fake has gone";
    EXPECT_EQ(openvpn->userIds[1], kNobody);
    EXPECT_EQ(openvpn->ambient, kNetworkAdministration);
    EXPECT_EQ(openvpn->permitted, kNetworkAdministration);
    EXPECT_EQ(openvpn->effective, kNetworkAdministration);
}

}  // namespace
