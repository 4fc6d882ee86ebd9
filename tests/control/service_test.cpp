// Services made in one process from settings of their own.
#include "control/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/client_socket.h"
#include "platform/run_loop.h"
#include "support/freed_memory.h"
#include "support/run_loop_wait.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

namespace control {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> exchange(std::uint16_t port, const std::string& request) {
    testsupport::TcpClient client(port);
    if (!client.connected() || !client.send(request)) {
        return std::nullopt;
    }
    return client.readUntilClosed(5s);
}

// Each service answers from its own settings (here: its own installation directory) on a
// port of its own, served side by side by the one run loop.
TEST(ServiceTest, TwoServicesInOneProcessKeepToTheirOwnSettings) {
    testsupport::TunnelSettings withoutDirectory;
    std::filesystem::remove_all(withoutDirectory.installDirectory());
    testsupport::TunnelSettings withoutProgram;
    withoutDirectory.settings().controlPort = 0;
    withoutProgram.settings().controlPort = 0;

    Service first(withoutDirectory.settings(), withoutDirectory.runtimeDirectory());
    Service second(withoutProgram.settings(), withoutProgram.runtimeDirectory());
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    ASSERT_NE(first.port(), second.port());

    std::optional<std::string> firstReply;
    std::optional<std::string> secondReply;
    std::atomic<bool> answered = false;
    std::thread clients([&] {
        firstReply = exchange(first.port(), "CONNECT\n");
        secondReply = exchange(second.port(), "CONNECT\n");
        platform::postToMainRunLoop([&answered] { answered = true; });
    });
    EXPECT_TRUE(testsupport::runLoopUntil([&] { return answered.load(); }, 20s));
    clients.join();

    EXPECT_EQ(firstReply, "ERROR,VPN_DIRECTORY_NOT_EXIST\n");
    EXPECT_EQ(secondReply, "ERROR,VPN_PROGRAM_NOT_EXIST\n");
}

// A CONNECT handled up to its answer (here the installation check's) leaves no copy of its
// password: not in the buffer every client's bytes are read into, not in any memory the
// service gave back meanwhile.
TEST(ServiceTest, AHandledConnectLeavesNoCopyOfItsPassword) {
    testsupport::TunnelSettings withoutDirectory;
    std::filesystem::remove_all(withoutDirectory.installDirectory());
    withoutDirectory.settings().controlPort = 0;
    Service service(withoutDirectory.settings(), withoutDirectory.runtimeDirectory());
    ASSERT_TRUE(service.listen());

    const std::string password = "Hd5-a-password-long-enough-for-the-heap";
    const std::string request =
        "CONNECT~~~~logonname=alice~~~~pass=" + password + "~~~~comdline=--verb 3~~\n";
    std::optional<std::string> reply;
    std::atomic<bool> answered = false;
    {
        testsupport::FreedMemoryWatch watch(password);
        std::thread client([&] {
            reply = exchange(service.port(), request);
            platform::postToMainRunLoop([&answered] { answered = true; });
        });
        EXPECT_TRUE(testsupport::runLoopUntil([&] { return answered.load(); }, 20s));
        client.join();
        EXPECT_GT(watch.blocksFreed(), 0u);
        EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
    }
    EXPECT_EQ(reply, "ERROR,VPN_DIRECTORY_NOT_EXIST\n");
    const std::span<const char> shared = platform::ClientSocket::sharedReadBufferForTesting();
    EXPECT_EQ(std::search(shared.begin(), shared.end(), password.begin(), password.end()), shared.end());
}

}  // namespace
}  // namespace control
