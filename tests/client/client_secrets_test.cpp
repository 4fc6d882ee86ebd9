// The client's side of a CONNECT: the password read, checked and put in the request line leaves no copy
// behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "control/connect_refusal.h"
#include "control/request_framer.h"
#include "control/request_lines.h"
#include "platform/line_input.h"
#include "support/freed_memory.h"

namespace client {
namespace {

// Long enough for every buffer holding it to be on the heap.
constexpr std::string_view kPassword = "Cl9-the-clients-password-long-enough-for-the-heap";

TEST(ClientSecretsTest, ThePasswordReadCheckedAndSentLeavesNoCopyInMemoryGivenBack) {
    const std::string typed = std::string(kPassword) + "\r\n";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(ends[1]);
    {
        testsupport::FreedMemoryWatch watch(kPassword);
        {
            const platform::LineInput read = platform::readLine(ends[0], control::kMaxRequestBytes);
            ASSERT_EQ(read.kind, platform::LineInput::Kind::line);
            ASSERT_EQ(read.text, kPassword);
            ASSERT_FALSE(control::refusalOfConnect("alice", read.text.reveal(), "--verb 3"));
            const platform::Secret line =
                control::connectRequestLine("alice", read.text.reveal(), "--verb 3");
            ASSERT_NE(line.reveal().find(kPassword), std::string_view::npos);
        }
        EXPECT_GT(watch.blocksFreed(), 0u);
        EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
    }
    ::close(ends[0]);
}

}  // namespace
}  // namespace client
