// Following a child to its exit, and ending one that ignores the request.
#include "platform/running_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include "platform/child_process.h"
#include "platform/child_reaper.h"
#include "platform/process_handle.h"
#include "platform/run_loop.h"
#include "support/child_reaping.h"
#include "support/e2e_processes.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the process ignores SIGTERM, by the ignored-signals mask of /proc/PID/status.
bool ignoresSigterm(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) {
            return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

class RunningChildTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::installTool("test_idle", idleProgram_);
        startReapingChildren();
    }
    void TearDown() override {
        stopReapingChildren();
        mainRunLoop().restart();
        mainRunLoop().poll();
    }

    std::shared_ptr<RunningChild> start(const std::string& program,
                                        const std::vector<std::string>& arguments) {
        auto launch = launchChildProcess(program, arguments, directory_.path().string());
        EXPECT_TRUE(launch.child.has_value()) << launch.failure;
        return launch.child ? RunningChild::follow(launch.child->processId) : nullptr;
    }

    // Runs the loop until the process's end has been reported; only a hang takes 30 seconds.
    static bool runUntilExited(RunningChild& child) {
        bool reported = false;
        child.onExit([&reported] { reported = true; });
        const auto deadline = Clock::now() + 30s;
        while (!reported && Clock::now() < deadline) {
            mainRunLoop().restart();
            mainRunLoop().run_one_for(20ms);
        }
        return reported && !child.isRunning();
    }

    testsupport::TempDir directory_;
    std::filesystem::path idleProgram_ = directory_ / "test_idle";
};

TEST_F(RunningChildTest, SeesTheExitOnceAndSendsNothingAfterIt) {
    const auto child = start(idleProgram_.string(), {"30"});
    ASSERT_TRUE(child);
    int calls = 0;
    child->onExit([&calls] { ++calls; });
    EXPECT_TRUE(child->isRunning());
    ASSERT_TRUE(runUntilExited(*child));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(child->exitDescription(), "exited with status 0");
    EXPECT_FALSE(child->sendSignal(SIGTERM)) << "its id may belong to another process by now";
    child->onExit([&calls] { ++calls; });
    EXPECT_EQ(calls, 2) << "a callback for a child that has exited runs at once";
}

// A child that ignores SIGTERM is killed once the grace has passed, and not before.
TEST_F(RunningChildTest, KillsAChildThatStaysAfterTheGrace) {
    const auto child = start("/bin/sh", {"-c", "trap '' TERM; exec sleep 30"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(testsupport::waitUntil(30s, [&child] { return ignoresSigterm(child->processId()); }))
        << "the trap was never set";
    EXPECT_TRUE(child->sendSignal(SIGTERM));
    const auto asked = Clock::now();
    child->killIfStillRunningAfter(300ms);
    child->killIfStillRunningAfter(10s);  // the earlier moment stands
    ASSERT_TRUE(runUntilExited(*child));
    EXPECT_GE(Clock::now() - asked, 300ms);
    EXPECT_EQ(child->exitDescription(), "was killed by signal 9 (Killed)");
}

// A process that an earlier run of the service launched is followed through its handle:
// its end is reported without the reaper (its parent reaps it), and it alone is signalled.
TEST_F(RunningChildTest, FollowsAnAdoptedProcessThroughItsHandle) {
    stopReapingChildren();  // the process is not the service's child: nothing here reaps it
    testsupport::HelperProcess helper(idleProgram_, {"30000"});
    std::optional<ProcessHandle> handle;
    ASSERT_EQ(ProcessHandle::open(helper.pid(), *processStartTime(helper.pid()), handle), 0);
    const auto adopted = RunningChild::adopt(std::move(*handle));
    EXPECT_TRUE(adopted->isRunning());
    EXPECT_EQ(adopted->startTime(), processStartTime(helper.pid()));

    adopted->askToEndWithin(10s);
    ASSERT_TRUE(runUntilExited(*adopted));
    // The helper is this test's child, so how it ended can be read, once the kernel lets its
    // parent wait for it (which may come a moment after its handle reports the end).
    EXPECT_THAT(adopted->exitDescription(),
                testing::AnyOf("was killed by signal 15 (Terminated)", "has ended"));
    EXPECT_FALSE(adopted->sendSignal(SIGTERM));
    EXPECT_FALSE(helper.waitUntilKilled(1s)) << "SIGTERM ended it, the kill after the grace never came";
}

}  // namespace
}  // namespace platform
