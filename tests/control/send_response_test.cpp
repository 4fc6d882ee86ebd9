// Writing a reply: every byte up to a zero byte, a gone client, a client that never reads.
#include "control/send_response.h"
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace control {
namespace {

using namespace std::chrono_literals;

// A connected socket pair: the service's end with its write stream, and the client's end.
class SendResponseTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        stream_ = std::make_unique<platform::WriteStream>(ends_[0]);
        stream_->open();
    }
    void TearDown() override {
        ::close(ends_[0]);
        // A test that closes the client's end itself sets it to -1, so that the descriptor is not
        // closed a second time here.
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
        }
    }
    // Shuts the service's end for writing first: the loop ends only at end of file or an error and
    // would otherwise block once the bytes are drained. Nothing can be sent afterwards, so this
    // comes last in a test.
    std::string receivedByClient() {
        ::shutdown(ends_[0], SHUT_WR);
        std::string all;
        char chunk[256];
        ssize_t count;
        while ((count = ::read(ends_[1], chunk, sizeof chunk)) > 0) {
            all.append(chunk, static_cast<std::size_t>(count));
        }
        return all;
    }

    const platform::Duration timeLimit_ = 100ms;
    int ends_[2] = {-1, -1};
    std::unique_ptr<platform::WriteStream> stream_;
};

TEST_F(SendResponseTest, WritesEveryByteUpToTheZeroByte) {
    EXPECT_TRUE(sendResponse(*stream_, "OK\n", timeLimit_));
    // The length is given because a view made from the bare literal would stop at the zero byte.
    // These 9 bytes are "ERR\n" (4), the zero byte and "tail" (4); only the first four may arrive.
    EXPECT_TRUE(sendResponse(*stream_, std::string_view("ERR\n\0tail", 9), timeLimit_));
    EXPECT_EQ(receivedByClient(), "OK\nERR\n");
}

TEST_F(SendResponseTest, FailsWhenTheClientHasGone) {
    ::close(ends_[1]);
    ends_[1] = -1;
    EXPECT_FALSE(sendResponse(*stream_, "OK\n", timeLimit_));
}

TEST_F(SendResponseTest, FailsOnAClosedStream) {
    stream_->close();
    EXPECT_FALSE(sendResponse(*stream_, "OK\n", timeLimit_));
}

TEST_F(SendResponseTest, GivesUpWithinItsLimitWhenTheClientNeverReads) {
    // 8 MiB is far more than a socket pair buffers by default, so the write cannot finish while
    // nobody reads.
    const std::string huge(8 * 1024 * 1024, 'x');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendResponse(*stream_, huge, timeLimit_));
    // Well above the 100 ms limit, to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace control
