// The management dialogue goes only to a peer that runs as the service's own user.
#include <unistd.h>

#include "connection_fixture.h"
#include "support/forked_listener.h"

namespace managementtest {
namespace {

using PeerCheckTest = ConnectionTest;

// Whoever listens at the management port first would get the management password and
// the user's credentials; only a peer running as the service's own user gets anything.
TEST_F(PeerCheckTest, OnlyAPeerRunningAsTheServiceUserHearsTheDialogue) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a management interface as another user needs root";
    }
    // A peer that holds back its accept leaves the connection in its listener's queue,
    // where older kernels report it as root's.
    const struct {
        uid_t peerUser;
        std::chrono::milliseconds acceptDelay;
        std::string heard;
    } cases[] = {
        {0, std::chrono::milliseconds(0), kOpeningDialogue + "exit\r\n"},
        {65534, std::chrono::milliseconds(0), ""},
        {65534, std::chrono::milliseconds(300), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("peer user " + std::to_string(c.peerUser) + ", accept after " +
                     std::to_string(c.acceptDelay.count()) + " ms");
        testsupport::ForkedListener listener(c.peerUser, c.acceptDelay);
        ASSERT_TRUE(listener.ready());
        connection_ = std::make_shared<management::VPN_connection>(settings_, log_);
        connection_->setCredential("alice", platform::Secret(kUserPassword));
        connection_->setRandomMgmPassword(platform::Secret(kManagementPassword));
        connection_->setPort(listener.port());
        connection_->connect(true);
        ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains("being notify in vpn_connect"); }));
        EXPECT_EQ(connection_->state(), "SLEEP");
        connection_->reInitialize();  // says exit on a connection it kept
        EXPECT_EQ(listener.bytesReceived(), c.heard);
        EXPECT_EQ(log_.contains("management peer refused"), c.heard.empty());
        log_.clear();
    }
}

TEST_F(PeerCheckTest, RefusalIsLoggedAndLeavesNothingBehind) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a management interface as another user needs root";
    }
    testsupport::ForkedListener listener(65534);
    ASSERT_TRUE(listener.ready());
    connection_->setPort(listener.port());
    connection_->connect(true);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains("being notify in vpn_connect"); }));
    EXPECT_TRUE(log_.contains("management peer refused: user id 65534"));
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_EQ(listener.bytesReceived(), "");
    std::weak_ptr<management::VPN_connection> watched = connection_;
    connection_.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace managementtest
