// Process handles signal the process they were opened on and never one that reused its id.
#include "platform/process_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class ProcessHandleTest : public testing::Test {
protected:
    void SetUp() override { testsupport::installTool("test_idle", program_); }

    // A handle on the helper, opened with its own start time.
    static std::optional<ProcessHandle> handleOn(const testsupport::HelperProcess& helper) {
        std::optional<ProcessHandle> handle;
        const auto startTime = processStartTime(helper.pid());
        EXPECT_TRUE(startTime.has_value());
        EXPECT_EQ(ProcessHandle::open(helper.pid(), startTime.value_or(0), handle), 0);
        return handle;
    }

    // A helper that the system gives the id `processId`, by setting the last id it handed
    // out (root only); none when another process took the id first, or it cannot be set.
    std::unique_ptr<testsupport::HelperProcess> helperWithId(std::int32_t processId) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::ofstream lastId("/proc/sys/kernel/ns_last_pid");
            if (!(lastId << processId - 1 << std::flush)) {
                return nullptr;
            }
            auto helper = std::make_unique<testsupport::HelperProcess>(program_);
            if (helper->pid() == processId) {
                return helper;
            }
        }
        return nullptr;
    }

    testsupport::TempDir directory_;
    std::filesystem::path program_ = directory_ / "test_idle";
};

TEST_F(ProcessHandleTest, SignalsTheLiveProcessItWasOpenedOn) {
    testsupport::HelperProcess helper(program_);
    const auto handle = handleOn(helper);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->sendSignal(SIGKILL), 0);
    EXPECT_TRUE(helper.waitUntilKilled());
}

TEST_F(ProcessHandleTest, OpensNothingForAnIdWhoseProcessStartedAtAnotherTime) {
    testsupport::HelperProcess helper(program_);
    const auto startTime = processStartTime(helper.pid());
    ASSERT_TRUE(startTime.has_value());
    std::optional<ProcessHandle> handle;
    EXPECT_EQ(ProcessHandle::open(helper.pid(), *startTime + 1, handle), ESRCH);
    EXPECT_FALSE(handle.has_value());
    EXPECT_EQ(ProcessHandle::open(helper.pid(), *startTime - 1, handle), ESRCH);
    EXPECT_FALSE(helper.waitUntilKilled(200ms)) << "a refused handle signalled the process";
}

// The ended process's id goes to a new process; the handle still means the ended one.
TEST_F(ProcessHandleTest, AHandleOnAnEndedProcessSignalsNothingElse) {
    std::int32_t endedId = 0;
    std::optional<ProcessHandle> handle;
    {
        testsupport::HelperProcess ended(program_);
        endedId = ended.pid();
        const auto startTime = processStartTime(ended.pid());
        ASSERT_TRUE(startTime.has_value());
        ASSERT_EQ(ProcessHandle::open(ended.pid(), *startTime, handle), 0);
        ::kill(ended.pid(), SIGKILL);
        ASSERT_TRUE(ended.waitUntilKilled());
    }
    EXPECT_EQ(handle->sendSignal(SIGKILL), ESRCH);

    const auto successor = helperWithId(endedId);
    if (!successor) {
        GTEST_SKIP() << "cannot have the ended process's id given to a new process (needs root, "
                        "and /proc/sys/kernel/ns_last_pid)";
    }
    EXPECT_EQ(handle->sendSignal(SIGKILL), ESRCH);
    EXPECT_FALSE(successor->waitUntilKilled(200ms)) << "the process that took the id was signalled";
}

}  // namespace
}  // namespace platform
