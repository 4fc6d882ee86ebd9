// Finding who owns a TCP socket through the kernel's socket diagnostics.
#include "platform/socket_diag.h"

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstring>
#include <string>

#include "platform/socket_peer.h"

namespace {

using asio::ip::tcp;

// A live loopback connection made in this process, over IPv4 or IPv6.
class ConnectionOwnerTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::error_code error;
        acceptor_.open(address().is_v4() ? tcp::v4() : tcp::v6(), error);
        if (!error) {
            acceptor_.bind({address(), 0}, error);
        }
        if (error) {
            GTEST_SKIP() << "no loopback address " << GetParam() << " here: " << error.message();
        }
        acceptor_.listen();
        client_.connect(acceptor_.local_endpoint());
        server_ = acceptor_.accept();
    }

    asio::ip::address address() const { return asio::ip::make_address(GetParam()); }

    asio::io_context context_;
    tcp::acceptor acceptor_{context_};
    tcp::socket client_{context_};
    tcp::socket server_{context_};
};

TEST_P(ConnectionOwnerTest, FindsTheOwnerOfEitherEnd) {
    const std::uint32_t me = platform::effectiveUserId();
    EXPECT_EQ(platform::connectionOwner(client_.local_endpoint(), client_.remote_endpoint()), me);
    EXPECT_EQ(platform::connectionOwner(server_.local_endpoint(), server_.remote_endpoint()), me);
    EXPECT_EQ(platform::peerUserIdOf(static_cast<int>(server_.native_handle())), me);
}

// The far end of an accepted connection is the connecting socket: its owner, and its inode
// as the descriptor table of the process holding it shows it.
TEST_P(ConnectionOwnerTest, TheFarEndIsTheConnectingSocketWithItsInode) {
    const auto peer = platform::peerSocketOf(static_cast<int>(server_.native_handle()));
    ASSERT_TRUE(peer.has_value());
    struct stat clientSocket {};
    ASSERT_EQ(::fstat(static_cast<int>(client_.native_handle()), &clientSocket), 0);
    EXPECT_EQ(peer->userId, platform::effectiveUserId());
    EXPECT_EQ(peer->inode, clientSocket.st_ino);
}

// A listener on the asked address and port is no connection with the asked far end.
TEST_P(ConnectionOwnerTest, FindsNothingForEndsNoConnectionHas) {
    const tcp::endpoint listener = acceptor_.local_endpoint();
    const tcp::endpoint nobody(address(), static_cast<std::uint16_t>(client_.local_endpoint().port() ^ 1));
    EXPECT_EQ(platform::connectionOwner(listener, nobody), std::nullopt);
    EXPECT_EQ(platform::connectionOwner(client_.local_endpoint(), nobody), std::nullopt);
    EXPECT_EQ(platform::connectionOwner(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener.port()),
                                        tcp::endpoint(asio::ip::make_address("::1"), listener.port())),
              std::nullopt)
        << "ends of two families";
}

INSTANTIATE_TEST_SUITE_P(Loopback, ConnectionOwnerTest, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.index == 0 ? "ipv4" : "ipv6");
                         });

tcp::endpoint endpoint(const char* address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

void putEnd(const tcp::endpoint& end, __be32 (&address)[4], __be16& port) {
    port = htons(end.port());
    if (end.address().is_v4()) {
        std::memcpy(address, end.address().to_v4().to_bytes().data(), 4);
    } else {
        std::memcpy(address, end.address().to_v6().to_bytes().data(), 16);
    }
}

// One message of a socket-diagnostics reply describing the socket from `own` to `peer`,
// padded as the kernel pads it unless `length` says otherwise.
std::string diagMessage(const tcp::endpoint& own, const tcp::endpoint& peer, std::uint8_t state,
                        std::uint32_t uid, std::uint32_t length = NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    nlmsghdr header{};
    header.nlmsg_len = length;
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    inet_diag_msg diag{};
    diag.idiag_family = own.address().is_v4() ? AF_INET : AF_INET6;
    diag.idiag_state = state;
    diag.idiag_uid = uid;
    putEnd(own, diag.id.idiag_src, diag.id.idiag_sport);
    putEnd(peer, diag.id.idiag_dst, diag.id.idiag_dport);
    std::string message(reinterpret_cast<const char*>(&header), sizeof(header));
    message.append(reinterpret_cast<const char*>(&diag), sizeof(diag));
    message.resize(length, 'x');
    return message;
}

std::string errorMessage() {
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    header.nlmsg_type = NLMSG_ERROR;
    std::string message(reinterpret_cast<const char*>(&header), sizeof(header));
    message.resize(header.nlmsg_len, '\0');
    return message;
}

// Only a socket with both asked ends counts, never one in TIME_WAIT, and nothing is read
// past an error or past the reply's end (a last message without its padding included).
TEST(DiagReplyTest, TakesTheOwnerOfTheSocketWithBothEndsOnly) {
    const tcp::endpoint own = endpoint("127.0.0.1", 40000);
    const tcp::endpoint peer = endpoint("127.0.0.1", 8848);
    const tcp::endpoint mappedOwn = endpoint("::ffff:127.0.0.1", 40000);
    const tcp::endpoint mappedPeer = endpoint("::ffff:127.0.0.1", 8848);
    const std::string connection = diagMessage(own, peer, TCP_ESTABLISHED, 1000);
    const std::string unpadded = diagMessage(own, endpoint("127.0.0.1", 1), TCP_ESTABLISHED, 7,
                                             NLMSG_LENGTH(sizeof(inet_diag_msg)) + 1);
    const struct {
        std::string reply;
        std::optional<std::uint32_t> owner;
        const char* what;
    } cases[] = {
        {connection, 1000, "the connection"},
        {diagMessage(peer, own, TCP_ESTABLISHED, 1), std::nullopt, "the ends swapped"},
        {diagMessage(own, endpoint("0.0.0.0", 0), TCP_LISTEN, 2) + connection, 1000, "a listener before it"},
        {diagMessage(own, peer, TCP_TIME_WAIT, 0) + connection, 1000, "in TIME_WAIT before it"},
        {diagMessage(own, peer, TCP_TIME_WAIT, 0), std::nullopt, "in TIME_WAIT only"},
        {diagMessage(mappedOwn, mappedPeer, TCP_ESTABLISHED, 1001), 1001, "from a dual-stack socket"},
        {errorMessage() + connection, std::nullopt, "an error first"},
        {connection.substr(0, connection.size() - 1), std::nullopt, "cut short"},
        {unpadded, std::nullopt, "another socket, its padding cut off"},
        {"", std::nullopt, "empty"},
    };
    for (const auto& [reply, owner, what] : cases) {
        const std::string exactSize(reply);  // so that AddressSanitizer sees a read past it
        EXPECT_EQ(platform::ownerInDiagReply(exactSize, own, peer), owner) << what;
    }
}

}  // namespace
