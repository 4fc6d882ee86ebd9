// The management client's passwords: given, sent and let go without a copy left in memory given back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "management/vpn_connection.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "support/captured_log.h"
#include "support/freed_memory.h"
#include "support/run_loop_wait.h"

namespace management {
namespace {

using namespace std::chrono_literals;

// Long enough for every buffer holding them to be on the heap.
constexpr std::string_view kUserPassword = "Ur6-the-users-password-long-enough-for-the-heap";
constexpr std::string_view kManagementPassword = "Mg2-a-management-password-long-enough-for-the-heap";

// OpenVPN's side of the management connection, kept off the heap so that what it receives
// is no block the watch looks through: one end of a local socket pair and a fixed buffer.
// The other end is the management socket the client is handed.
class StackPeer {
public:
    StackPeer() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            connection_ = ends[0];
            given_ = ends[1];
        }
    }
    ~StackPeer() {
        ::close(connection_);
        if (given_ >= 0) {
            ::close(given_);
        }
    }
    StackPeer(const StackPeer&) = delete;
    StackPeer& operator=(const StackPeer&) = delete;

    // The client's end, as OpenVPN's connection reaches the service; none when no pair could be made.
    std::shared_ptr<platform::ManagementSocket> clientEnd() {
        if (given_ < 0) {
            return nullptr;
        }
        asio::local::stream_protocol::socket socket(platform::mainRunLoop(), asio::local::stream_protocol(),
                                                    std::exchange(given_, -1));
        return platform::ManagementSocket::adopt(std::move(socket));
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), 0), bytes.size());
    }
    // Runs the loop until what has come holds `text`.
    bool awaitReceived(std::string_view text) {
        return lookAgainUntil([&] {
            const ssize_t count =
                ::recv(connection_, received_.data() + size_, received_.size() - size_, MSG_DONTWAIT);
            size_ += count > 0 ? static_cast<std::size_t>(count) : 0;
            return std::string_view(received_.data(), size_).find(text) != std::string_view::npos;
        });
    }

private:
    // Runs the loop until the condition holds, for 5 s at most, looking again every few
    // milliseconds: this side's socket is not the loop's, so what arrives on it comes without
    // an event of the loop.
    static bool lookAgainUntil(const std::function<bool()>& condition) {
        for (int look = 0; look < 500; ++look) {
            if (testsupport::runLoopUntil(condition, 10ms)) {
                return true;
            }
        }
        return false;
    }

    int connection_ = -1;
    int given_ = -1;
    std::array<char, 4096> received_{};
    std::size_t size_ = 0;
};

class VpnConnectionSecretsTest : public testing::TestWithParam<std::string_view> {};

// Whichever password is looked for: the management password answers the prompt and the user's
// goes out in the credentials, each through the connection's members, the escaped command
// and the socket's outgoing buffer.
TEST_P(VpnConnectionSecretsTest, LeaveNoCopyOnceSentAndLetGo) {
    platform::mainRunLoop().restart();
    testsupport::CapturedLog log;
    const std::string credentialsSent = "password \"Auth\" \"" + std::string(kUserPassword) + "\"\r\n";
    {
        testsupport::FreedMemoryWatch watch(GetParam());
        {
            StackPeer peer;
            auto clientEnd = peer.clientEnd();
            ASSERT_NE(clientEnd, nullptr);
            platform::Settings settings;
            settings.scaleDurations(0.01);
            auto connection = std::make_shared<VPN_connection>(settings, log);
            connection->setCredential("alice", platform::Secret(kUserPassword));
            connection->setRandomMgmPassword(platform::Secret(kManagementPassword));
            connection->connect(true);
            connection->attachManagementSocket(std::move(clientEnd));
            ASSERT_TRUE(peer.awaitReceived("state\r\n")) << log.joined();
            peer.send(">PASSWORD:Need 'Auth' username/password\r\n>HOLD:sync\r\n");
            ASSERT_TRUE(peer.awaitReceived(credentialsSent));
            connection.reset();
        }
        ASSERT_TRUE(testsupport::drainRunLoop());
        EXPECT_GT(watch.blocksFreed(), 0u);
        EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, VpnConnectionSecretsTest,
                         testing::Values(kUserPassword, kManagementPassword),
                         [](const testing::TestParamInfo<std::string_view>& caseInfo) {
                             return caseInfo.index == 0 ? "user_password" : "management_password";
                         });

}  // namespace
}  // namespace management
