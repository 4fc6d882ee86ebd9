// File handles: reads in pieces, closed handles, broken pipes, close-on-exec.
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The pieces form one stream, "abcd". The pause after "a" means the first read usually finds a
// single byte waiting, yet it must keep waiting until it has its three, "abc". The second read
// asks for five and gets only "d", because the stream ends there.
TEST(FileHandleTest, ReadGathersPiecesAndReturnsFewerBytesOnlyAtEndOfFile) {
    Pipe pipe = makePipe();
    std::thread writer([&] {
        pipe.forWriting.writeData("a");
        std::this_thread::sleep_for(20ms);
        pipe.forWriting.writeData("bcd");
        // The close is what marks end of file; with the writing end still open, the read of five
        // would go on waiting after "d".
        pipe.forWriting.closeFile();
    });
    EXPECT_EQ(pipe.forReading.readDataOfLength(3), "abc");
    EXPECT_EQ(pipe.forReading.readDataOfLength(5), "d");
    EXPECT_EQ(pipe.forReading.readDataOfLength(5), "");
    writer.join();
}

TEST(FileHandleTest, ClosedHandleFailsToReadAndWrite) {
    Pipe pipe = makePipe();
    pipe.forReading.closeFile();
    pipe.forWriting.closeFile();
    EXPECT_FALSE(pipe.forReading.isOpen());
    // It must throw here, since an empty string already means end of file.
    EXPECT_THROW(pipe.forReading.readDataOfLength(1), FileHandleError);
    EXPECT_THROW(pipe.forWriting.writeData("x"), FileHandleError);
}

// Whatever the process does with SIGPIPE (here: the default, which would end it), a write
// to a pipe without reader only throws, and leaves no signal pending or blocked behind.
TEST(FileHandleTest, WriteToAGoneReaderThrowsBrokenPipeInsteadOfRaisingSIGPIPE) {
    // The block runs in a child process, so the changed signal setting never reaches the other
    // tests, and a raised SIGPIPE ends the child by signal instead of with exit code 0.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            Pipe pipe = makePipe();
            pipe.forReading.closeFile();
            bool reported = false;
            try {
                pipe.forWriting.writeData("password");
            } catch (const FileHandleError& failure) {
                reported = std::string(failure.what()) == "write failed: Broken pipe";
            }
            sigset_t pending;
            sigpending(&pending);
            sigset_t blocked;
            pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
            std::_Exit(reported && !sigismember(&pending, SIGPIPE) && !sigismember(&blocked, SIGPIPE) ? 0
                                                                                                      : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FileHandleTest, PipeEndsAreCloseOnExec) {
    Pipe pipe = makePipe();
    // FD_CLOEXEC belongs to each descriptor, so both ends are checked.
    EXPECT_NE(::fcntl(pipe.forReading.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(pipe.forWriting.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace platform
