// Launching the tunnel program: arguments, fresh passwords, hand-over, no zombie, failures.
#include "tunnel/tunnel_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot_id.h"
#include "platform/child_reaper.h"
#include "platform/log.h"
#include "platform/process_handle.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "support/captured_log.h"
#include "support/child_reaping.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_launch_record.h"
#include "tunnel/preflight_checks.h"
#include "tunnel/tunnel_record.h"

namespace tunnel {
namespace {

using namespace std::chrono_literals;

// The recorder (tests/tools/record_launch) stands in for the tunnel program, installed under
// the unique program name; the reaper runs as in the service.
class LaunchTunnelTest : public testing::Test {
protected:
    // A launch needs both steps done first: the recorder must stand at the path that launchTunnel
    // starts, and the reaper must already run when a child exits.
    void SetUp() override {
        testsupport::installTool("record_launch", settings_.programPath());
        platform::startReapingChildren();
    }
    // Runs before the fixture's members are destroyed, so the last poll lets handlers that are
    // already due use relayed_ and log_ while they still exist.
    void TearDown() override {
        ::unsetenv("QUILLWORT_RECORDER_MODE");
        platform::stopReapingChildren();
        platform::mainRunLoop().restart();
        platform::mainRunLoop().poll();
    }

    // Launches with the head and runs the loop until the launch is ready to connect; the
    // record of the recorder's start, if it wrote one.
    std::optional<testsupport::LaunchRecord> launch(const std::optional<std::string>& head,
                                                    const char* mode = "line") {
        ::setenv("QUILLWORT_RECORDER_MODE", mode, 1);
        // Shared, not a plain local, because the callbacks can outlive this call. Each launch gets
        // its own flag, so a late line from an earlier recorder cannot end the wait for the new
        // one.
        const auto seen = std::make_shared<bool>(false);
        relayed_.clear();
        const OutputRelay relay = [this, seen](std::int32_t processId,
                                               const platform::Secret& managementPassword) {
            // The password is copied into a string of the fixture, so that tests can compare it
            // after the relay call has returned.
            relayedFor_ = {processId, std::string(managementPassword.reveal())};
            // Only this launch's output counts: an earlier one's may still be ending.
            return OutputLineRelay{[this, seen](std::string_view line) {
                                       relayed_.emplace_back(line);
                                       *seen = true;
                                   },
                                   1024, [seen] { *seen = true; }};
        };
        platform::mainRunLoop().restart();
        started_ = launchTunnel(buildTunnelArguments(head, settings_.settings(), log_), settings_.settings(),
                                settings_.runtimeDirectory(), relay, log_);
        // The program has written its first line, or closed its output.
        readyAfter_ = !started_.process || testsupport::runLoopUntil([seen] { return *seen; }, 10s);
        // Read after the wait, since the recorder is a separate process and its record may not
        // exist as soon as launchTunnel returns.
        return testsupport::readLaunchRecord(settings_.installDirectory());
    }

    testsupport::TunnelSettings settings_;
    testsupport::CapturedLog log_;
    StartedTunnel started_;
    // True at once when no process was started, otherwise only if a first line or the end of the
    // output came within 10 seconds. It therefore does not tell on its own that a program ran.
    bool readyAfter_ = false;
    // Process id and password given to the latest relay; a launch that never asks for a relay
    // leaves the earlier values here.
    std::pair<std::int32_t, std::string> relayedFor_;
    std::vector<std::string> relayed_;
};

struct ArgumentCase {
    const char* name;
    // No head and an empty head differ: "" adds no argument, while std::nullopt puts the literal
    // "(null)" in front of the fixed ones.
    std::optional<std::string> head;
    std::vector<std::string> leadingArguments;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const ArgumentCase& entry, std::ostream* out) {
    *out << entry.name;
}

class TunnelArgumentsTest : public LaunchTunnelTest, public testing::WithParamInterface<ArgumentCase> {};

// Compares the whole argument list, so order and count matter too. For "a  b" it expects the
// program path, "a", "b", then the fixed options from --auth-nocache on.
TEST_P(TunnelArgumentsTest, ReachTheProgramSplitAtEveryBlank) {
    const ArgumentCase& argumentCase = GetParam();
    const auto record = launch(argumentCase.head);
    ASSERT_TRUE(record.has_value());

    std::vector<std::string> expected = {settings_.programPath().string()};
    expected.insert(expected.end(), argumentCase.leadingArguments.begin(),
                    argumentCase.leadingArguments.end());
    const std::string configuration = settings_.installDirectory().string() + "/client.ovpn";
    // --management takes the three values after it: the socket path, "unix" for its kind, and
    // "stdin", which has the program read the management password from standard input.
    for (const std::string& tail :
         {std::string("--auth-nocache"), std::string("--auth-user-pass"), std::string("--management"),
          settings_.settings().managementSocket, std::string("unix"), std::string("stdin"),
          std::string("--management-client"), std::string("--management-query-passwords"),
          std::string("--management-up-down"), std::string("--float"), std::string("--config")}) {
        expected.push_back(tail);
    }
    // The value of --config, so it has to come directly after that option.
    expected.push_back(configuration);
    EXPECT_EQ(record->arguments, expected);
}

// Only the space splits. A run of spaces, or one at either end, yields no empty argument, and a
// tab stays inside its word.
INSTANTIATE_TEST_SUITE_P(
    Heads, TunnelArgumentsTest,
    testing::Values(ArgumentCase{"OneWord", "--verb", {"--verb"}}, ArgumentCase{"Empty", "", {}},
                    ArgumentCase{"Blanks", "   ", {}}, ArgumentCase{"TwoBlanks", "a  b", {"a", "b"}},
                    ArgumentCase{"LeadingAndTrailingBlank", " --verb 3 ", {"--verb", "3"}},
                    ArgumentCase{"Tab", "--verb\t3", {"--verb\t3"}},
                    ArgumentCase{"NoHeadYet", std::nullopt, {"(null)"}}),
    [](const testing::TestParamInfo<ArgumentCase>& caseInfo) { return caseInfo.param.name; });

// The unsigned char parameter matters: std::isalnum is undefined for negative values other than
// EOF. Empty text passes, so the caller checks the length as well.
bool isAlphanumeric(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

TEST_F(LaunchTunnelTest, HandsANewPasswordToEachTunnelAndToItsConnectionOnly) {
    std::vector<std::string> passwords;
    for (int launchCount = 0; launchCount < 2; ++launchCount) {
        const auto record = launch("--verb");
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->standardInput.size(), 5u);
        EXPECT_TRUE(isAlphanumeric(record->standardInput)) << record->standardInput;
        EXPECT_EQ(started_.managementPassword, record->standardInput);
        EXPECT_EQ(started_.managementPassword, relayedFor_.second);
        EXPECT_TRUE(readyAfter_);
        EXPECT_EQ(record->workingDirectory, settings_.installDirectory().string());
        // Just the standard streams: descriptors open in the launching process must not leak into
        // the program. The second pass also covers what the first launch left open.
        EXPECT_EQ(record->openDescriptors, (std::vector<int>{0, 1, 2}));
        passwords.push_back(record->standardInput);
    }
    EXPECT_NE(passwords[0], passwords[1]);
    // The log holds both launches, so each line is searched for both passwords, which also catches
    // the first one being logged during the second launch.
    for (const auto& line : log_.lines()) {
        for (const auto& password : passwords) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
    }
}

TEST_F(LaunchTunnelTest, LeavesNoZombieWhenTheTunnelExits) {
    const auto record = launch("--verb", "line");
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(testsupport::runLoopUntilGone(record->pid));
}

// The process is followed to its exit, and its output is relayed from the first line on, so
// that its later writes do not fail.
TEST_F(LaunchTunnelTest, HandsOverTheProcessAndRelaysItsOutputFromTheFirstLine) {
    // The recorder has to stay alive here, because the checks below look at a running process and
    // its record before the signal ends it.
    const auto record = launch("--verb", "stay");
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(readyAfter_);
    const auto& process = started_.process;
    ASSERT_TRUE(process);
    EXPECT_EQ(process->processId(), record->pid);
    EXPECT_EQ(relayedFor_.first, record->pid);
    EXPECT_EQ(relayed_, std::vector<std::string>{"recorder started"});
    EXPECT_TRUE(process->isRunning());
    // Recorded for a restarted service, private to the service, until the process ends.
    const auto recordPath = settings_.installDirectory() / kTunnelRecordName;
    const auto recorded = parseTunnelRecord(testsupport::readFile(recordPath));
    ASSERT_TRUE(recorded.has_value());
    // The start time is dereferenced unchecked, which relies on the process still existing at this
    // point.
    EXPECT_EQ(*recorded, (TunnelRecord{record->pid, *platform::processStartTime(record->pid),
                                       *platform::readBootId(), settings_.settings().programName}));
    EXPECT_EQ(std::filesystem::status(recordPath).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ::kill(record->pid, SIGTERM);
    EXPECT_TRUE(testsupport::runLoopUntilGone(record->pid));
    // The process can vanish before the handlers that note its exit have run; this poll runs those
    // already queued before the state is checked.
    platform::mainRunLoop().poll();
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(process->exitDescription(), "was killed by signal 15 (Terminated)");
    EXPECT_FALSE(std::filesystem::exists(recordPath));
}

// The launch returns at once: nothing waits for the program's output or pauses after it.
TEST_F(LaunchTunnelTest, ReturnsAtOnceWhileTheProgramRuns) {
    ::setenv("QUILLWORT_RECORDER_MODE", "stay", 1);
    bool outputSeen = false;
    const OutputRelay relay = [&](std::int32_t, const platform::Secret&) {
        return OutputLineRelay{[&](std::string_view) { outputSeen = true; }, 1024, {}};
    };
    platform::mainRunLoop().restart();
    // Called directly because launch() would itself run the loop until the first output and hide a
    // wait inside launchTunnel.
    started_ = launchTunnel(buildTunnelArguments("--verb", settings_.settings()), settings_.settings(),
                            settings_.runtimeDirectory(), relay);
    // The test has not run the loop yet, so the flag could be set here only if launchTunnel had
    // delivered output itself.
    EXPECT_FALSE(outputSeen) << "the launch waited for the program's output";
    ASSERT_TRUE(isTunnelProcessRunning(started_.process));
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return outputSeen; }, 10s));
    ::kill(started_.process->processId(), SIGKILL);
    EXPECT_TRUE(testsupport::runLoopUntilGone(started_.process->processId()));
}

TEST_F(LaunchTunnelTest, GoesOnWhenTheTunnelExitsAtOnce) {
    launch("--verb", "quit");
    EXPECT_TRUE(readyAfter_);
    // The exit becomes known through the loop, so the state is polled rather than checked once.
    EXPECT_TRUE(testsupport::runLoopUntil([&] { return !isTunnelProcessRunning(started_.process); }, 10s));
}

struct UnstartableCase {
    const char* name;
    const char* programText;
    unsigned mode;
    const char* reason;
};

void PrintTo(const UnstartableCase& entry, std::ostream* out) {
    *out << entry.name;
}

class UnstartableTunnelTest : public LaunchTunnelTest, public testing::WithParamInterface<UnstartableCase> {};

TEST_P(UnstartableTunnelTest, IsLoggedWithTheReasonAndTheLaunchGoesOn) {
    // SetUp put the recorder here. It is removed first so that the case's file is created anew,
    // with nothing of the recorder's mode left.
    std::filesystem::remove(settings_.programPath());
    testsupport::writeFile(settings_.programPath(), GetParam().programText, GetParam().mode);
    launch("--verb");

    EXPECT_TRUE(
        log_.contains("could not launch " + settings_.programPath().string() + ": " + GetParam().reason));
    EXPECT_TRUE(readyAfter_);
    EXPECT_FALSE(started_.process);
    // A launch that failed leaves a null process, and the query must answer false for it rather
    // than need a check by the caller.
    EXPECT_FALSE(isTunnelProcessRunning(started_.process));
}

// Mode 0644 has no execute bit, so even root is denied. In the other case the script exists and is
// executable; the missing file the reason speaks of is its interpreter.
INSTANTIATE_TEST_SUITE_P(
    Programs, UnstartableTunnelTest,
    testing::Values(UnstartableCase{"NotExecutable", "#!/bin/sh\n", 0644, "Permission denied"},
                    UnstartableCase{"MissingInterpreter", "#!/nonexistent/interpreter\n", 0755,
                                    "No such file or directory"}),
    [](const testing::TestParamInfo<UnstartableCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tunnel
