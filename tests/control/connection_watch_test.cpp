#include "control/connection_watch.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/timer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace control {
namespace {

using namespace std::chrono_literals;

// One client of the control port: the service's end goes into the watch, the test reads the
// other end.
struct WatchedClient {
    WatchedClient() {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        auto streams = platform::createStreamPair(ends[0]);
        connection = {ends[0], streams->readStream, streams->writeStream};
        connection.readStream->open();
        connection.writeStream->open();
    }
    ~WatchedClient() { ::close(ends[1]); }

    // Everything the service wrote, once it has closed its end; none while it is open.
    std::optional<std::string> replyIfClosed() const {
        std::string all;
        char chunk[256];
        for (;;) {
            const ssize_t count = ::recv(ends[1], chunk, sizeof chunk, MSG_DONTWAIT);
            if (count == 0) {
                return all;
            }
            if (count < 0) {
                return std::nullopt;
            }
            all.append(chunk, static_cast<std::size_t>(count));
        }
    }

    int ends[2];
    ClientConnection connection;
};

class ConnectionWatchTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.watchInterval = 5ms;
        platform::mainRunLoop().restart();
        currentConnection_ = std::make_shared<management::VPN_connection>(settings_);
        currentConnection_->setState(management::StateWord::sleep);
        watch_.emplace(settings_, currentConnection_);
    }
    void TearDown() override {
        watch_.reset();
        platform::mainRunLoop().run_for(20ms);
        currentConnection_.reset();
    }

    int ticks() const {
        return static_cast<int>(std::count_if(log_.lines().begin(), log_.lines().end(), [](const std::string& line) {
            return line.find("th times to check if connected") != std::string::npos;
        }));
    }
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
    platform::CapturedLog log_;
};

TEST_F(ConnectionWatchTest, AnswersOkOnTheFirstTickAfterConnected) {
    WatchedClient client;
    watch_->start(client.connection);
    runUntil([&] { return ticks() == 3; });
    EXPECT_EQ(client.replyIfClosed(), std::nullopt) << "a tick that decides nothing writes nothing";
    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_EQ(ticks(), 4);
    EXPECT_EQ(client.replyIfClosed(), "OK\n");
    EXPECT_TRUE(log_.contains("Success sednding response OK "));
    EXPECT_EQ(watch_->triesLeft(), 5);
}

TEST_F(ConnectionWatchTest, FailsOnTheEleventhTickWithTheLastState) {
    currentConnection_->setState(management::StateWord::wait);
    WatchedClient client;
    watch_->start(client.connection);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[WAIT]\n");
    std::vector<std::string> countdown;
    for (const auto& line : log_.lines()) {
        if (line.find("th times") != std::string::npos) {
            countdown.push_back(line);
        }
    }
    ASSERT_EQ(countdown.size(), 11u);
    EXPECT_EQ(countdown.front(), " trying for the 9 th times to check if connected ");
    EXPECT_EQ(countdown.back(), " trying for the -1 th times to check if connected ");
    EXPECT_TRUE(log_.contains("last state is=WAIT"));
    EXPECT_TRUE(log_.contains("Done to send error response with error message"));
}

TEST_F(ConnectionWatchTest, ConnectedBetweenTenthAndEleventhTickStillGetsTheFailureReply) {
    WatchedClient client;
    watch_->start(client.connection);
    runUntil([&] { return ticks() == 10; });
    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[CONNECTED]\n");
}

TEST_F(ConnectionWatchTest, WithoutAConnectionNoTickDecidesBeforeTheCountdownEnds) {
    currentConnection_.reset();
    WatchedClient client;
    watch_->start(client.connection);
    runUntil([&] { return ticks() == 10; });
    EXPECT_EQ(client.replyIfClosed(), std::nullopt);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[(null)]\n");
}

TEST_F(ConnectionWatchTest, ANewerWatchEndsTheEarlierOneWithoutAReply) {
    WatchedClient first;
    watch_->start(first.connection);
    runUntil([&] { return ticks() == 2; });

    WatchedClient second;
    watch_->start(second.connection);
    EXPECT_EQ(first.replyIfClosed(), "");
    EXPECT_EQ(watch_->triesLeft(), 9);

    currentConnection_->setState(management::StateWord::connected);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_EQ(second.replyIfClosed(), "OK\n");
    EXPECT_EQ(ticks(), 3);
}

TEST_F(ConnectionWatchTest, AClientThatHasGoneStillEndsTheWatch) {
    WatchedClient client;
    ::shutdown(client.ends[1], SHUT_RDWR);
    currentConnection_->setState(management::StateWord::connected);
    watch_->start(client.connection);
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_TRUE(log_.contains("Failed to send response"));
}

}  // namespace
}  // namespace control
