// The platform layer's interfaces kept for callers to come: the file handle's read deadline.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/file_handle.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(FileHandleTest, ReadFailsWhenItsDeadlinePassesFirst) {
    Pipe pipe = makePipe();
    pipe.forWriting.writeData("ab");
    pipe.forReading.setReadDeadline(std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(pipe.forReading.readDataOfLength(2), "ab");
    EXPECT_THROW(pipe.forReading.readDataOfLength(1), FileHandleError);
}

}  // namespace
}  // namespace platform
