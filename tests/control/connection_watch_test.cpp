// The watch: OK as soon as connected, the failure reply as soon as ended or out of time.
#include "control/connection_watch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        // ends[0] goes to the connection here, so the destructor closes only ends[1]. The
        // connection is an optional because it can be built only after socketpair has filled ends.
        connection.emplace(platform::ClientSocket::adopt(ends[0]), 1s);
    }
    ~WatchedClient() { ::close(ends[1]); }

    // Everything the service wrote, once it has closed its end; none while it is open.
    std::optional<std::string> replyIfClosed() {
        // Reads without blocking, so a test can poll this between turns of the loop. Bytes
        // gathered so far stay in `received`, and a closed peer keeps giving a count of 0, so
        // asking again after the close returns the same text. An empty string therefore means
        // closed without a reply, while nullopt means no close seen yet.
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

// Tests shorten settings_.connectTimeLimit after SetUp has built the watch, and expect the new
// limit to count. The watch therefore has to work from this same settings_ object, which is
// declared first and so outlives it.
class ConnectionWatchTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.connectTimeLimit = 10s;  // far beyond every wait below: only events answer
        // The loop is shared by all tests in the process. One that ran out of work in an earlier
        // test would stay stopped, and its run calls would return at once.
        platform::mainRunLoop().restart();
        currentConnection_ = std::make_shared<management::VPN_connection>(settings_);
        currentConnection_->setState(management::StateWord::sleep);
        watch_.emplace(settings_);
    }
    void TearDown() override {
        // The watch goes first, then the loop gets 20 ms to run handlers still queued, and only
        // then does the fixture drop its connection.
        watch_.reset();
        platform::mainRunLoop().run_for(20ms);
        currentConnection_.reset();
    }

    // Runs the loop until `done`, at most two seconds.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Returns after one handler or 10 ms, so `done` is checked again soon after each
            // event. Giving up at the deadline is silent; the caller's own expectation has to
            // tell.
            platform::mainRunLoop().run_one_for(10ms);
        }
    }

    // OpenVPN reports a state through the connection, as a management line does.
    void report(std::string_view stateAndReason) {
        currentConnection_->processLine(fmt::format(">STATE:1,{},10.8.0.2,192.0.2.1,1194,,", stateAndReason));
    }

    platform::Settings settings_;
    std::shared_ptr<management::VPN_connection> currentConnection_;
    std::optional<ConnectionWatch> watch_;
};

// Each report is answered as it comes, long before the time limit.
TEST_F(ConnectionWatchTest, AnswersAsSoonAsOpenVpnReportsTheOutcome) {
    const struct {
        std::vector<std::string> reports;
        std::optional<std::string> reply;  // none: still waiting
    } cases[] = {
        {{"WAIT,", "AUTH,"}, std::nullopt},
        {{"WAIT,", "CONNECTED,SUCCESS"}, "OK\n"},
        {{"RECONNECTING,tls-error", "CONNECTED,SUCCESS"}, "OK\n"},
        {{"AUTH,", "EXITING,auth-failure"}, "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reports.back());
        // A fresh connection for each case keeps the last state of one case, such as EXITING, out
        // of the next.
        currentConnection_ = std::make_shared<management::VPN_connection>(settings_);
        currentConnection_->connect(true);
        WatchedClient client;
        watch_->start(*client.connection, currentConnection_);
        for (const auto& stateReport : c.reports) {
            report(stateReport);
        }
        // The case without a reply spends the full two seconds here, still well under the 10 s
        // limit.
        runUntil([&] { return client.replyIfClosed().has_value(); });
        EXPECT_EQ(client.replyIfClosed(), c.reply);
        EXPECT_EQ(watch_->isPending(), !c.reply.has_value());
    }
}

TEST_F(ConnectionWatchTest, FailsAtTheTimeLimitWithTheLastState) {
    settings_.connectTimeLimit = 50ms;
    currentConnection_->connect(true);
    report("WAIT,");
    WatchedClient client;
    // Taken before start(), so the measured time cannot come out shorter than the watch's own
    // wait.
    const auto started = std::chrono::steady_clock::now();
    watch_->start(*client.connection, currentConnection_);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[WAIT]\n");
    EXPECT_GE(std::chrono::steady_clock::now() - started, settings_.connectTimeLimit);
}

TEST_F(ConnectionWatchTest, WithoutAConnectionOnlyTheTimeLimitAnswers) {
    settings_.connectTimeLimit = 50ms;
    currentConnection_.reset();
    WatchedClient client;
    watch_->start(*client.connection, currentConnection_);
    // Checked before the loop has run, to show that a null connection is not answered from within
    // start() itself.
    EXPECT_EQ(client.replyIfClosed(), std::nullopt);
    runUntil([&] { return client.replyIfClosed().has_value(); });
    EXPECT_EQ(client.replyIfClosed(), "ERROR,VPN_FAIL_WITH_REASON:[(null)]\n");
}

TEST_F(ConnectionWatchTest, ANewerWatchEndsTheEarlierOneWithoutAReply) {
    WatchedClient first;
    watch_->start(*first.connection, currentConnection_);
    WatchedClient second;
    watch_->start(*second.connection, currentConnection_);
    // No loop turn lies between the second start() and this check, so the first client must be
    // closed inside that call.
    EXPECT_EQ(first.replyIfClosed(), "");

    report("CONNECTED,SUCCESS");
    runUntil([&] { return second.replyIfClosed().has_value(); });
    EXPECT_EQ(second.replyIfClosed(), "OK\n");
}

TEST_F(ConnectionWatchTest, AClientThatHasGoneStillEndsTheWatch) {
    WatchedClient client;
    ::shutdown(client.ends[1], SHUT_RDWR);
    // Connected before the watch starts, so the outcome is already known and the reply meets a
    // socket whose other end is shut down.
    report("CONNECTED,SUCCESS");
    watch_->start(*client.connection, currentConnection_);
    // Asks the watch, not the client: after SHUT_RDWR a read on this end returns 0 whatever the
    // service did, so replyIfClosed() would prove nothing.
    runUntil([&] { return !watch_->isPending(); });
    EXPECT_FALSE(watch_->isPending());
}

}  // namespace
}  // namespace control
