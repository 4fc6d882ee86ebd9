// Finding who owns a TCP socket through the kernel's socket diagnostics.
#include "platform/socket_diag.h"

#include "platform/socket_peer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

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

}  // namespace
