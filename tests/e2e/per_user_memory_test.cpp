// Fields a CONNECT leaves for later ones are kept per local user: the real daemon with the
// fake OpenVPN, clients forked as another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/e2e_service.h"
#include "support/forked_client.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::kOtherUser;
using testsupport::kOtherUsersGroup;

constexpr const char* kFirstPassword = "Zebra42-first-users-password";
constexpr const char* kBareConnect = "CONNECT\n";

class PerUserMemoryTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a client as another user needs root to fork it";
        }
        std::vector<std::string> options = install_.daemonOptions();
        options.insert(options.end(), {"--time-scale", "0.02"});
        daemon_ = std::make_unique<testsupport::DaemonProcess>(options);
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    std::optional<std::string> asRoot(const std::string& request, const std::string& address = "127.0.0.1") {
        return testsupport::exchange(daemon_->port(), request, 20s, address);
    }
    std::optional<std::string> asOtherUser(const std::string& request) {
        return testsupport::exchangeAsUser(kOtherUser, kOtherUsersGroup, daemon_->port(), request);
    }

    // What the latest fake was launched with and given as password.
    std::vector<std::string> latestArguments() const { return install_.payloads(latestFake(), "arg"); }
    std::vector<std::string> latestPasswords() const {
        return install_.payloads(latestFake(), "credential-password");
    }
    int latestFake() const {
        const auto pids = install_.fakeProcessIds();
        return pids.empty() ? -1 : pids.back();
    }
    std::size_t launches() const { return install_.fakeProcessIds().size(); }

    void TearDown() override {
        if (!daemon_) {
            return;
        }
        testsupport::expectNoSecretsLogged(daemon_->output(), {});
        if (HasFailure()) {
            std::cout << install_.failureReport(daemon_->output());
        }
    }

    testsupport::FakeOpenvpnInstallation install_{testsupport::uniqueProgramName()};
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
};

TEST_F(PerUserMemoryTest, AnotherUsersBareConnectGetsNothingTheFirstUserLeft) {
    ASSERT_EQ(asRoot(testsupport::connectRequest("alice", kFirstPassword, "--verb 3")), "OK\n"s);
    ASSERT_EQ(latestPasswords(), std::vector<std::string>{kFirstPassword});

    // The other user's CONNECT launches (the reply depends on how the fake takes a launch
    // without credentials), but neither the password nor the head comes from root's request.
    ASSERT_TRUE(asOtherUser(kBareConnect).has_value());
    ASSERT_EQ(launches(), 2u);
    EXPECT_TRUE(install_.waitForRecord("stdin", std::nullopt, 5s));
    EXPECT_TRUE(latestPasswords().empty()) << testing::PrintToString(latestPasswords());
    const auto arguments = latestArguments();
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--verb"), 0)
        << testing::PrintToString(arguments);
    for (const auto& record : install_.transcript()) {
        if (record.pid == latestFake()) {
            EXPECT_EQ(record.payload.find(kFirstPassword), std::string::npos) << record.event;
        }
    }
}

// Root and the other user both leave fields; each one's bare CONNECT launches with its own,
// whichever came last, and over either loopback address.
TEST_F(PerUserMemoryTest, EachUsersBareConnectStillLaunchesWithItsOwnFields) {
    const std::string othersPassword = "Zebra42-other-users-password";
    ASSERT_EQ(asOtherUser(testsupport::connectRequest("bob", othersPassword, "--verb 4")), "OK\n"s);
    ASSERT_EQ(asRoot(testsupport::connectRequest("alice", kFirstPassword, "--verb 3")), "OK\n"s);

    ASSERT_EQ(asOtherUser(kBareConnect), "OK\n"s);
    EXPECT_EQ(latestPasswords(), std::vector<std::string>{othersPassword});
    EXPECT_EQ(latestArguments().at(2), "4") << testing::PrintToString(latestArguments());

    ASSERT_EQ(asRoot(kBareConnect, "::1"), "OK\n"s);
    EXPECT_EQ(latestPasswords(), std::vector<std::string>{kFirstPassword});
    EXPECT_EQ(latestArguments().at(2), "3") << testing::PrintToString(latestArguments());
}

}  // namespace
