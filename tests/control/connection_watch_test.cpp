// The watch's ticks: OK once connected, the failure reply when ended or out of time.
#include "control/connection_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

#include "management/vpn_connection.h"
#include "platform/client_socket.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/timer.h"

namespace control {
namespace {

using namespace std::chrono_literals;

// One client of the control port: the service's end goes into the watch, the test reads the
// other end.
struct WatchedClient {
    WatchedClient() {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        connection.emplace(platform::ClientSocket::adopt(ends[0]), 1s);
    }
    ~WatchedClient() { ::close(ends[1]); }

    // Everything the service wrote, once it has closed its end; none while it is open.
    std::optional<std::string> replyIfClosed() {
        char chunk[256];
        for (;;) {
            const ssize_t count = ::recv(ends[1], chunk, sizeof chunk, MSG_DONTWAIT);
            if (count == 0) {
                return received;
            }
            if (count < 0) {
                return std::nullopt;
            }
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }

    int ends[2];
    std::optional<ClientConnection> connection;
    std::string received;
};

class ConnectionWatchTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.watchInterval = 5ms;
        platform::mainRunLoop().restart();
        currentConnection_ = std::make_shared<management::VPN_connection>(settings_);
        currentConnection_->setState(management::StateWord::sleep);
        watch_.emplace(settings_);
    }
    void TearDown() override {
        watch_.reset();
        platform::mainRunLoop().run_for(20ms);
        currentConnection_.reset();
    }

    // Checks made so far: each one counts the watch's countdown down by one.
    int ticks() const { return settings_.watchTries - watch_->triesLeft(); }
    // Runs the loop until `done`, at most two seconds.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            platform::mainRunLoop().run_one_for(10ms);
        }
    }

    platform::Settings settings_;
    std::shared_ptr<management::VPN_connection> currentConnection_;
    std::optional<ConnectionWatch> watch_;
};

TEST_F(ConnectionWatchTest, AnswersOkOnTheFirstTickAfterConnected) {
    WatchedClient client;
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return ticks() == 3; });
    EXPECT_EQ(client.replyIfClosed(), std::nullopt) << "a tick that decides nothing writes nothing";
    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_FALSE(watch_->isPending());
    EXPECT_EQ(ticks(), 4);
    EXPECT_EQ(client.replyIfClosed(), "OK\n");
}

TEST_F(ConnectionWatchTest, FailsOnTheEleventhTickWithTheLastState) {
    currentConnection_->setState(management::StateWord::wait);
    WatchedClient client;
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[WAIT]\n");
    EXPECT_EQ(ticks(), 11);
}

TEST_F(ConnectionWatchTest, ConnectedBetweenTenthAndEleventhTickStillGetsTheFailureReply) {
    WatchedClient client;
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return ticks() == 10; });
    EXPECT_EQ(client.replyIfClosed(), std::nullopt);
    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[CONNECTED]\n");
    EXPECT_EQ(ticks(), 11);
}

TEST_F(ConnectionWatchTest, WithoutAConnectionNoTickDecidesBeforeTheCountdownEnds) {
    currentConnection_.reset();
    WatchedClient client;
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return ticks() == 10; });
    EXPECT_EQ(client.replyIfClosed(), std::nullopt);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[(null)]\n");
    EXPECT_EQ(ticks(), 11);
}

TEST_F(ConnectionWatchTest, ANewerWatchEndsTheEarlierOneWithoutAReply) {
    WatchedClient first;
    watch_->start(*first.connection, currentConnection_);
    runUntil([&] { return ticks() == 2; });

    WatchedClient second;
    watch_->start(*second.connection, currentConnection_);
    EXPECT_EQ(first.replyIfClosed(), "");
    EXPECT_EQ(ticks(), 0) << "the newer watch counts down from the start";

    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return second.replyIfClosed().has_value(); });
    EXPECT_EQ(second.replyIfClosed(), "OK\n");
    EXPECT_EQ(ticks(), 1);
}

TEST_F(ConnectionWatchTest, AClientThatHasGoneStillEndsTheWatch) {
    WatchedClient client;
    ::shutdown(client.ends[1], SHUT_RDWR);
    currentConnection_->setState(management::StateWord::connected);
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_FALSE(watch_->isPending());
    EXPECT_EQ(ticks(), 1);
}

}  // namespace
}  // namespace control
