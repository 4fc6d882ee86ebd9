// Reading a client's bytes on the run loop: pieces, the end of the stream, the time limit.
#include "platform/client_reader.h"
#include "platform/run_loop.h"
#include "support/run_loop_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A connected socket pair: the reader takes one end, the test plays the client on the other.
class ClientReaderTest : public testing::Test {
protected:
    void SetUp() override {
        mainRunLoop().restart();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    }
    void TearDown() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }

    // Reads until `line` ends with a newline, at most `room` bytes in all.
    void startReading(std::size_t room, Duration timeLimit) {
        ClientReader::start(
            ends_[0], room, timeLimit,
            [this, room](std::string_view piece) {
                received_ += piece;
                const bool done = received_.ends_with('\n') || received_.size() >= room;
                return done ? 0 : room - received_.size();
            },
            [this](ReadEnd end) { end_ = end; });
    }
    void send(std::string_view bytes) { ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), bytes.size()); }
    bool ended() { return testsupport::runLoopUntil([this] { return end_.has_value(); }); }

    int ends_[2] = {-1, -1};
    std::string received_;
    std::optional<ReadEnd> end_;
};

TEST_F(ClientReaderTest, GathersPiecesUntilTheHandlerHasEnoughAndHandsTheDescriptorBack) {
    startReading(100, 5s);
    send("DIS");
    ASSERT_TRUE(testsupport::runLoopUntil([this] { return received_ == "DIS"; }));
    send("CONNECT\n");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "DISCONNECT\n");
    // Open, blocking as it came, and no longer read by the run loop.
    EXPECT_EQ(::fcntl(ends_[0], F_GETFL) & O_NONBLOCK, 0);
    send("more");
    EXPECT_FALSE(testsupport::runLoopUntil([this] { return received_.size() > 11; }, 50ms));
    EXPECT_EQ(::write(ends_[0], "OK\n", 3), 3);
}

TEST_F(ClientReaderTest, NeverReadsMoreThanTheRoomGiven) {
    startReading(4, 5s);
    send("ABCDEFGH");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "ABCD");
}

TEST_F(ClientReaderTest, EndsWhenTheClientCloses) {
    startReading(100, 5s);
    send("DISC");
    ::shutdown(ends_[1], SHUT_WR);
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::endOfStream);
    EXPECT_EQ(received_, "DISC");
}

TEST_F(ClientReaderTest, EndsWhenTheTimeLimitPasses) {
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
TEST_F(ClientReaderTest, BytesThatCameWhileTheLoopWasHeldStillCount) {
    startReading(100, 50ms);
    send("DISCONNECT\n");
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_EQ(received_, "DISCONNECT\n");
}

TEST_F(ClientReaderTest, ManyClientsAreReadSideBySide) {
    int others[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, others), 0);
    std::optional<ReadEnd> silentEnd;
    ClientReader::start(
        others[0], 100, 5s, [](std::string_view) { return std::size_t{100}; },
        [&](ReadEnd end) { silentEnd = end; });
    startReading(100, 5s);
    send("DISCONNECT\n");
    ASSERT_TRUE(ended());
    EXPECT_EQ(end_, ReadEnd::stopped);
    EXPECT_FALSE(silentEnd);
    ::shutdown(others[1], SHUT_WR);
    EXPECT_TRUE(testsupport::runLoopUntil([&] { return silentEnd.has_value(); }));
    EXPECT_EQ(silentEnd, ReadEnd::endOfStream);
    ::close(others[0]);
    ::close(others[1]);
}

}  // namespace
}  // namespace platform
