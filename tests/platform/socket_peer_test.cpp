// The users behind a connection's far end: this user, another user, IPv6 and listeners.
#include "platform/socket_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/ip/v6_only.hpp>

#include "platform/management_socket.h"
#include "platform/run_loop.h"
#include "support/fake_management_interface.h"
#include "support/forked_listener.h"
#include "support/run_loop_wait.h"

namespace {

using asio::ip::make_address;
using asio::ip::tcp;

// A connection between 127.0.0.1:40000 and 127.0.0.1:12345 and its listener.
constexpr std::string_view kIpv4Table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:3039 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
    "   1: 0100007F:9C40 0100007F:3039 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n";

tcp::endpoint endpoint(const char* address, std::uint16_t port) {
    return {make_address(address), port};
}

// Older kernels list a connection that its listener has not accepted yet as root's; the
// listener on the same address and port still shows who will get the connection.
TEST(SocketPeerTest, FindsTheOwnersOfListenersTakingTheseConnections) {
    constexpr std::string_view kListeners =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:3039 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:3039 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
        "   2: 00000000:3039 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
        "   3: 0200007F:3039 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 4 1 0\n"
        "   4: 0100007F:303A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 5 1 0\n";
    constexpr std::string_view kIpv6Listeners =
        "  sl  local_address                         remote_address                        st tx_queue "
        "rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:3039 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 "
        "00:00000000 00000000   124        0 4 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:3039 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 "
        "00:00000000 00000000   125        0 4 1 0\n";
    const auto server = endpoint("127.0.0.1", 12345);
    EXPECT_EQ(platform::findListenerOwners(kListeners, false, server),
              (std::vector<std::uint32_t>{1000, 1001}));
    EXPECT_EQ(platform::findListenerOwners(kIpv6Listeners, true, server),
              (std::vector<std::uint32_t>{124, 125}));
    // Port 40000 appears in this table only as the local end of an established connection, so no
    // listener owner comes back.
    EXPECT_EQ(platform::findListenerOwners(kIpv4Table, false, endpoint("127.0.0.1", 40000)),
              std::vector<std::uint32_t>{});
}

// The client socket is a member, so the connection is still open while a test compares the owners,
// and closes with the fixture unless the test closes it first.
class PeerOfLiveConnectionTest : public ::testing::Test {
protected:
    // The connect blocks, yet nobody has to accept: the kernel completes the connection from the
    // listener's backlog. The lookup therefore sees a far end still waiting to be accepted,
    // together with its listener.
    std::vector<std::uint32_t> peerUsersOfConnectionTo(std::uint16_t port) {
        std::error_code error;
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
        EXPECT_FALSE(error) << error.message();
        // Taking the error code keeps a failed connect from throwing here; the expectation above
        // has already reported it.
        return platform::userIdsOwningPeer(socket_.local_endpoint(error), socket_.remote_endpoint(error));
    }

    tcp::socket socket_{platform::mainRunLoop()};
};

TEST_F(PeerOfLiveConnectionTest, PeerInThisProcessRunsAsThisUser) {
    // Port 0 lets the kernel choose a free port, and this constructor binds and listens at once.
    tcp::acceptor listener(platform::mainRunLoop(), {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto owners = peerUsersOfConnectionTo(listener.local_endpoint().port());
    // Owners are not merged: one user owning both the connection's far end and the listener is
    // listed twice.
    EXPECT_EQ(owners, std::vector<std::uint32_t>(2, platform::effectiveUserId()))
        << "the connection and its listener";
}

// A listener on every IPv6 address also takes IPv4 connections, and the kernel lists
// its sockets among the IPv6 ones, under the v4-mapped address.
TEST_F(PeerOfLiveConnectionTest, DualStackPeerIsFoundAmongIPv6Sockets) {
    tcp::acceptor listener(platform::mainRunLoop());
    std::error_code error;
    // Opened step by step with error codes, so that a host without IPv6 skips the test instead of
    // failing it.
    listener.open(tcp::v6(), error);
    if (!error) {
        // Has to come before the bind, and is set explicitly because the system's default may make
        // IPv6 sockets refuse IPv4.
        listener.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) {
        listener.bind({asio::ip::address_v6::any(), 0}, error);
    }
    if (error) {
        GTEST_SKIP() << "no dual-stack IPv6 listener on this host: " << error.message();
    }
    listener.listen();
    const auto owners = peerUsersOfConnectionTo(listener.local_endpoint().port());
    EXPECT_EQ(owners, std::vector<std::uint32_t>(2, platform::effectiveUserId()))
        << "the connection and its listener";
}

TEST_F(PeerOfLiveConnectionTest, PeerRunningAsAnotherUserIsSeenAsThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting a listener as another user needs root";
    }
    testsupport::ForkedListener other(65534);
    ASSERT_TRUE(other.ready());
    // Only the first entry is compared: the far end of the connection comes before its listener.
    EXPECT_EQ(peerUsersOfConnectionTo(other.port()).front(), 65534u);
    socket_.close();
    // Finding the owners must not send anything over the connection itself.
    EXPECT_EQ(other.bytesReceived(), "");
}

}  // namespace
