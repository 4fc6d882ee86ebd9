// Exited children are reaped, before and after reaping starts, without breaking blocking calls.
#include "platform/child_reaper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/child_process.h"
#include "platform/run_loop.h"
#include "support/child_reaping.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class ChildReaperTest : public testing::Test {
protected:
    void SetUp() override { testsupport::installTool("test_idle", program_); }
    void TearDown() override {
        stopReapingChildren();
        mainRunLoop().restart();
        mainRunLoop().poll();
    }

    // A child that exits after the given time; the test does not wait for it itself.
    std::int32_t startChild(const char* milliseconds) {
        auto launch = launchChildProcess(program_.string(), {milliseconds}, directory_.path().string());
        EXPECT_TRUE(launch.child.has_value()) << launch.failure;
        return launch.child ? launch.child->processId : -1;
    }

    testsupport::TempDir directory_;
    std::filesystem::path program_ = directory_ / "test_idle";
};

TEST_F(ChildReaperTest, ReapsChildrenThatExitBeforeAndAfterItStarts) {
    const auto exitedBefore = startChild("0");
    ASSERT_TRUE(testsupport::waitUntilZombie(exitedBefore));
    startReapingChildren();
    EXPECT_TRUE(testsupport::runLoopUntilGone(exitedBefore));

    const auto exitedAfter = startChild("20");
    EXPECT_TRUE(testsupport::runLoopUntilGone(exitedAfter));
}

// A child's exit must not break off a blocking call elsewhere in the service with EINTR.
TEST_F(ChildReaperTest, AChildsExitDoesNotInterruptBlockingCalls) {
    startReapingChildren();
    Pipe pipe = makePipe();
    const auto child = startChild("50");
    std::thread writer([&] {
        sigset_t childSignal;
        sigemptyset(&childSignal);
        sigaddset(&childSignal, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);
        std::this_thread::sleep_for(500ms);
        pipe.forWriting.writeData("x");
    });
    char byte = 0;
    const ssize_t count = ::read(pipe.forReading.descriptor(), &byte, 1);
    const int error = errno;
    writer.join();
    EXPECT_EQ(count, 1) << std::strerror(error);
    EXPECT_TRUE(testsupport::runLoopUntilGone(child));
}

// Reaping stopped by a watcher that the reaping calls ends there, and starts again as before.
TEST_F(ChildReaperTest, StopsFromAnExitWatcherAndStartsAgain) {
    startReapingChildren();
    const auto exited = startChild("0");
    std::optional<int> status;
    notifyWhenChildExits(exited, [&](int waitStatus) {
        status = waitStatus;
        stopReapingChildren();
    });
    while (!status) {
        mainRunLoop().restart();
        ASSERT_EQ(mainRunLoop().run_one_for(5s), 1u);
    }
    EXPECT_TRUE(WIFEXITED(*status));
    mainRunLoop().restart();
    mainRunLoop().poll();

    startReapingChildren();
    EXPECT_TRUE(testsupport::runLoopUntilGone(startChild("20")));
}

}  // namespace
}  // namespace platform
