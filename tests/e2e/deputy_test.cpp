// Nobody makes the service act for them through its own tunnel or its own user: the real
// daemon with the fake OpenVPN, whose "--http-proxy" leads it back to the control port.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
using testing::HasSubstr;
using testsupport::kOtherUser;
using testsupport::kOtherUsersGroup;

constexpr const char* kRootsPassword = "Zebra42-roots-password";

class DeputyTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "clients and a service as another user need root to fork them";
        }
        // The service's user reads the installation, which stays root's; the daemon gives it
        // the runtime directory, where the fake writes its transcript.
        for (const auto& directory : {install_.directory().parent_path(), install_.directory()}) {
            ::chmod(directory.c_str(), 0755);
        }
        ::chmod((install_.runtimeDirectory() / "fake_openvpn.transcript").c_str(), 0666);
        install_.setScenario("connect at-once\n");
    }

    // Long enough a watch (ticks of 0.6 s) for the fake to try its proxy before the watch
    // gives up on it.
    void startDaemon(std::vector<std::string> extra = {}) {
        std::vector<std::string> options = install_.daemonOptions();
        options.insert(options.end(), {"--time-scale", "0.2"});
        options.insert(options.end(), extra.begin(), extra.end());
        daemon_ = std::make_unique<testsupport::DaemonProcess>(options);
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    std::optional<std::string> asRoot(const std::string& request) {
        return testsupport::exchange(daemon_->port(), request, 20s);
    }
    std::optional<std::string> asOtherUser(const std::string& request) {
        return testsupport::exchangeAsUser(kOtherUser, kOtherUsersGroup, daemon_->port(), request);
    }

    // The head of the attack: the tunnel's server reached through the control port as proxy.
    std::string proxyHead() const {
        return fmt::format("--remote 127.0.0.1 1194 tcp-client --http-proxy 127.0.0.1 {}", daemon_->port());
    }

    std::vector<int> launches() const { return install_.fakeProcessIds(); }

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

// The attack as it was found: after root's CONNECT, another user's head makes the (root)
// tunnel ask the control port for a proxy connection, a line beginning "CONNECT" from uid 0.
// It is closed without a reply; nothing is launched for it, and root's password reaches no
// tunnel but the one root asked for.
TEST_F(DeputyTest, TheTunnelsOwnRequestIsClosedUnheardAndLaunchesNothing) {
    startDaemon();
    ASSERT_EQ(asRoot(testsupport::connectRequest("alice", kRootsPassword, "--verb 3")), "OK\n"s);

    const auto attackReply =
        asOtherUser(testsupport::connectRequest("mallory", "Zebra42-mallory", proxyHead()));
    ASSERT_TRUE(install_.waitForRecord("proxy-closed", std::nullopt, 10s));
    const auto fakes = launches();
    ASSERT_EQ(fakes.size(), 2u) << "a launch for the tunnel's own request";
    EXPECT_EQ(install_.payloads(fakes[1], "proxy-request").size(), 1u);
    EXPECT_EQ(install_.payloads(fakes[1], "proxy-closed"), std::vector<std::string>{""})
        << "a reply to the tunnel";
    EXPECT_THAT(
        daemon_->output(),
        HasSubstr(fmt::format("client refused without a reply: it is the service's own tunnel (process {})",
                              fakes[1])));
    // The other user's own CONNECT is answered as its tunnel never came up.
    ASSERT_TRUE(attackReply.has_value());
    EXPECT_TRUE(testsupport::isWatchFailureReply(*attackReply)) << *attackReply;
    EXPECT_EQ(install_.payloads(fakes[1], "credential-password"),
              std::vector<std::string>{"Zebra42-mallory"});

    // Root's fields are still root's: its bare CONNECT brings its own tunnel up again.
    ASSERT_EQ(asRoot("CONNECT\n"), "OK\n"s);
    const auto after = launches();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(install_.payloads(after[2], "credential-password"), std::vector<std::string>{kRootsPassword});
}

// With the service as its own user (not root), a client of that user is closed unheard
// whatever it asks, and launches nothing; root's clients are served. The tunnel, which runs
// as that user, is refused as such when it dials the control port.
TEST_F(DeputyTest, TheServicesOwnUserIsClosedUnheardWhileRootIsServed) {
    startDaemon({"--user", "nobody"});
    for (const std::string& request :
         {"STATUS\n"s, "DISCONNECT\n"s, testsupport::connectRequest("bob", "Zebra42-bob", "--verb 3")}) {
        EXPECT_EQ(asOtherUser(request), ""s) << request;
    }
    EXPECT_TRUE(launches().empty());
    EXPECT_THAT(daemon_->output(),
                HasSubstr("client refused without a reply: it runs as the service's own user (uid 65534)"));

    EXPECT_EQ(asRoot("STATUS\n"), "OK,NONE\n"s);
    ASSERT_EQ(
        asRoot(testsupport::connectRequest("alice", kRootsPassword, proxyHead())).value_or("").substr(0, 6),
        "ERROR,");
    const auto fakes = launches();
    ASSERT_EQ(fakes.size(), 1u);
    EXPECT_EQ(install_.payloads(fakes[0], "proxy-closed"), std::vector<std::string>{""});
}

}  // namespace
