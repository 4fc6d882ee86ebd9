// A client connection on the run loop: its bytes read in pieces within a time limit, one reply written, then
// closed.
#include "platform/client_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/run_loop.h"
#include "platform/timer.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A connected socket pair: the service's ClientSocket owns one end, the test plays the client
// on the other.
class ClientSocketTest : public testing::Test {
protected:
    void SetUp() override {
        mainRunLoop().restart();
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        socket_ = ClientSocket::adopt(ends[0]);
        client_ = ends[1];
    }
    void TearDown() override {
        socket_.reset();
        ::close(client_);
        mainRunLoop().restart();
        mainRunLoop().poll();
    }

    // Reads until `line` ends with a newline, at most `room` bytes in all.
    void startReading(std::size_t room, Duration timeLimit) {
        socket_->readRequest(
            room, timeLimit,
            [this, room](std::string_view piece) {
                received_ += piece;
                const bool done = received_.ends_with('\n') || received_.size() >= room;
                return done ? 0 : room - received_.size();
            },
            [this](ReadEnd end) { end_ = end; });
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), bytes.size());
    }
    bool ended() {
        return testsupport::runLoopUntil([this] { return end_.has_value(); });
    }
    // What the client receives until the service closes; none when it stays open.
    std::optional<std::string> clientReadsUntilClosed() {
        std::string all;
        char chunk[4096];
        for (;;) {
            const ssize_t count = ::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count == 0) {
                return all;
            }
            if (count < 0) {
                return std::nullopt;
            }
            all.append(chunk, static_cast<std::size_t>(count));
        }
    }

    std::shared_ptr<ClientSocket> socket_;
    int client_ = -1;
    std::string received_;
    std::optional<ReadEnd> end_;
};

TEST_F(ClientSocketTest, GathersPiecesUntilTheHandlerHasEnoughThenReadsNoMore) {
    startReading(100, 5s);
    send("DIS");
    ASSERT_TRUE(testsupport::runLoopUntil([this] { return received_ == "DIS"; }));
    send("CONNECT\n");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "DISCONNECT\n");
    send("more");
    EXPECT_FALSE(testsupport::runLoopUntil([this] { return received_.size() > 11; }, 50ms));
    EXPECT_TRUE(socket_->isOpen());
}

TEST_F(ClientSocketTest, NeverReadsMoreThanTheRoomGiven) {
    startReading(4, 5s);
    send("ABCDEFGH");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "ABCD");
}

TEST_F(ClientSocketTest, EndsWhenTheClientClosesBeforeItsRequestIsComplete) {
    startReading(100, 5s);
    send("DISC");
    ::shutdown(client_, SHUT_WR);
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::endOfStream);
    EXPECT_EQ(received_, "DISC");
}

TEST_F(ClientSocketTest, EndsWhenTheTimeLimitPasses) {
    const auto started = std::chrono::steady_clock::now();
    startReading(100, 100ms);
    send("DISC");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(received_, "DISC");
}

// While another handler holds the run loop past the time limit, the bytes that came in the
// meantime are still taken.
TEST_F(ClientSocketTest, BytesThatCameWhileTheLoopWasHeldStillCount) {
    startReading(100, 50ms);
    send("DISCONNECT\n");
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "DISCONNECT\n");
}

TEST_F(ClientSocketTest, ManyClientsAreReadSideBySide) {
    int others[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, others), 0);
    const auto silent = ClientSocket::adopt(others[0]);
    std::optional<ReadEnd> silentEnd;
    silent->readRequest(
        100, 5s, [](std::string_view) { return std::size_t{100}; }, [&](ReadEnd end) { silentEnd = end; });
    startReading(100, 5s);
    send("DISCONNECT\n");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_FALSE(silentEnd);
    ::shutdown(others[1], SHUT_WR);
    EXPECT_TRUE(testsupport::runLoopUntil([&] { return silentEnd.has_value(); }));
    EXPECT_EQ(silentEnd, ReadEnd::endOfStream);
    ::close(others[1]);
}

// A client that closed its sending side after its request (as `nc -N` does) still gets the
// reply; the connection is closed after it.
TEST_F(ClientSocketTest, RepliesThenClosesAlsoToAClientThatHalfClosed) {
    startReading(100, 5s);
    send("STATUS\n");
    ::shutdown(client_, SHUT_WR);
    ASSERT_TRUE(ended());
    ASSERT_EQ(end_, ReadEnd::stopped);
    std::optional<bool> sent;
    socket_->replyAndClose("OK,NONE\n", 5s, [&](bool wentOut) { sent = wentOut; });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    EXPECT_FALSE(socket_->isOpen());
    EXPECT_EQ(clientReadsUntilClosed(), "OK,NONE\n");
}

// A client that never reads holds no one up: the loop serves others while the reply waits,
// and after the time limit the reply is given up and the connection closed.
TEST_F(ClientSocketTest, AClientThatNeverReadsIsGivenUpAfterTheTimeLimitWithoutHoldingTheLoop) {
    const std::string huge(16 * 1024 * 1024, 'x');  // far more than the socket buffers hold
    std::optional<bool> sent;
    bool tickedBeforeTheReplyWasGivenUp = false;
    bool ticked = false;
    const auto started = std::chrono::steady_clock::now();
    socket_->replyAndClose(huge, 300ms, [&](bool wentOut) {
        sent = wentOut;
        tickedBeforeTheReplyWasGivenUp = ticked;
    });

    // Due long before the reply's time limit: it fires first unless the reply holds the loop.
    const auto tick = Timer::scheduleOnce(20ms, {}, [&](Timer&) { ticked = true; });
    int others[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, others), 0);
    std::optional<bool> otherSent;
    ClientSocket::adopt(others[0])->replyAndClose("OK\n", 5s, [&](bool wentOut) { otherSent = wentOut; });

    ASSERT_TRUE(testsupport::runLoopUntil([&] { return sent.has_value(); }, 5s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(sent, false);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_TRUE(tickedBeforeTheReplyWasGivenUp);
    EXPECT_EQ(otherSent, true);
    EXPECT_FALSE(socket_->isOpen());
    char byte;
    EXPECT_EQ(::recv(others[1], &byte, 1, 0), 1);
    ::close(others[1]);
}

// A reply larger than the socket takes at once goes out in the background as the client
// reads it, whole and in order.
TEST_F(ClientSocketTest, AReplyLargerThanTheSocketTakesAtOnceArrivesWhole) {
    std::string large(4 * 1024 * 1024, 'x');
    for (std::size_t index = 0; index < large.size(); index += 4096) {
        large[index] = static_cast<char>('a' + index / 4096 % 26);
    }
    std::optional<bool> sent;
    socket_->replyAndClose(large, 5s, [&](bool wentOut) { sent = wentOut; });
    std::optional<std::string> received;
    std::thread reader([&] {
        std::string all;
        char chunk[4096];
        for (ssize_t count; (count = ::recv(client_, chunk, sizeof chunk, 0)) > 0;) {
            all.append(chunk, static_cast<std::size_t>(count));
        }
        received = all;
    });
    const bool ended = testsupport::runLoopUntil([&] { return sent.has_value(); }, 5s);
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(sent, true);
    EXPECT_TRUE(received == large);
}

// Closing while a read waits ends it, as failed, on a later pass of the run loop.
TEST_F(ClientSocketTest, ClosingEndsAWaitingReadAsFailed) {
    startReading(100, 5s);
    socket_->close();
    EXPECT_FALSE(end_.has_value());
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::failed);
    EXPECT_EQ(clientReadsUntilClosed(), "");
}

TEST_F(ClientSocketTest, AReplyToAClientThatHasGoneIsReportedNotSent) {
    ::close(client_);
    client_ = -1;
    std::optional<bool> sent;
    socket_->replyAndClose(std::string(1024 * 1024, 'x'), 5s, [&](bool wentOut) { sent = wentOut; });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, false);
    EXPECT_FALSE(socket_->isOpen());
}

// Every client's bytes pass through one shared buffer: a request's password must not stay
// there once it has been handed on.
TEST_F(ClientSocketTest, LeavesNoRequestBytesInTheSharedReadBuffer) {
    const std::string_view password = "Qv3-not-to-be-left-behind";
    startReading(4096, 5s);
    send("CONNECT~~~~logonname=alice~~~~pass=");
    send(password);
    send("~~~~comdline=--verb 3~~\n");
    ASSERT_TRUE(ended());
    ASSERT_NE(received_.find(password), std::string::npos) << "the request should have been read";
    const std::span<const char> shared = ClientSocket::sharedReadBufferForTesting();
    EXPECT_EQ(std::search(shared.begin(), shared.end(), password.begin(), password.end()), shared.end());
    EXPECT_EQ(std::search(shared.begin(), shared.end(), "CONNECT", "CONNECT" + 7), shared.end());
}

}  // namespace
}  // namespace platform
