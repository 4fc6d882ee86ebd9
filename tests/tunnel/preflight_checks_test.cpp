// The checks before a launch: installation directory, program, an old tunnel still running.
#include "tunnel/preflight_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/child_reaper.h"
#include "platform/run_loop.h"
#include "platform/running_child.h"
#include "platform/settings.h"
#include "support/captured_log.h"
#include "support/child_reaping.h"
#include "support/e2e_processes.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Installation {
    missing,
    plainFile,
    linkToDirectory,
    noProgram,
    programIsDirectory,
    programNotExecutable
};

struct SanityCase {
    const char* name;
    Installation installation;
    PreflightOutcome outcome;
    const char* reason;  // the failure as logged, with "DIR" for the directory's path and
                         // "PROGRAM" for the name; none when the check passes
};

std::string replaced(std::string text, std::string_view mark, const std::string& value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

void PrintTo(const SanityCase& entry, std::ostream* out) {
    *out << entry.name;
}

class SanityCheckTest : public testing::TestWithParam<SanityCase> {
protected:
    // Lays out the installation directory (as settings name it) the way the case wants.
    void lay(Installation installation) {
        const fs::path directory = settings_.installDirectory();
        const fs::path real = elsewhere_ / "real";
        const auto& program = settings_.settings().programName;
        switch (installation) {
            case Installation::missing:
                fs::remove_all(directory);
                break;
            case Installation::plainFile:
                fs::remove_all(directory);
                testsupport::writeFile(directory, "not a directory");
                break;
            case Installation::linkToDirectory:
                fs::remove_all(directory);
                fs::create_directory(real);
                testsupport::writeFile(real / program, "#!/bin/sh\n", 0755);
                fs::create_directory_symlink(real, directory);
                break;
            case Installation::noProgram:
                testsupport::writeFile(directory / "client.ovpn", "");
                break;
            case Installation::programIsDirectory:
                fs::create_directory(directory / program);
                break;
            case Installation::programNotExecutable:
                testsupport::writeFile(directory / program, "", 0644);
                break;
        }
    }

    testsupport::TunnelSettings settings_;
    testsupport::TempDir elsewhere_;
};

TEST_P(SanityCheckTest, ChecksTheInstallationDirectoryAndTheProgram) {
    const SanityCase& check = GetParam();
    lay(check.installation);
    testsupport::CapturedLog log;

    EXPECT_EQ(sanityCheck(settings_.settings(), log), check.outcome);
    if (check.reason != nullptr) {
        const auto& settings = settings_.settings();
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{replaced(replaced(check.reason, "DIR", settings.installDirectory),
                                                     "PROGRAM", settings.programName)}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Installations, SanityCheckTest,
    testing::Values(
        SanityCase{"Missing", Installation::missing, PreflightOutcome::directoryMissing, "DIR not existed"},
        SanityCase{"PlainFile", Installation::plainFile, PreflightOutcome::directoryMissing,
                   "DIR  existed but not a directory"},
        SanityCase{"LinkToDirectory", Installation::linkToDirectory, PreflightOutcome::passed, nullptr},
        SanityCase{"NoProgram", Installation::noProgram, PreflightOutcome::programMissing,
                   "PROGRAM  not existed "},
        SanityCase{"ProgramIsDirectory", Installation::programIsDirectory, PreflightOutcome::passed, nullptr},
        SanityCase{"ProgramNotExecutable", Installation::programNotExecutable, PreflightOutcome::passed,
                   nullptr}),
    [](const testing::TestParamInfo<SanityCase>& caseInfo) { return caseInfo.param.name; });

// The tunnel process as the service follows it: a child started from the program path
// (test_idle under the unique name), in the shape the case asks for.
enum class Tunnel { none, ended, running, beyondReach };

struct OldInstanceCase {
    const char* name;
    Tunnel tunnel;
    PreflightOutcome outcome;
    std::vector<std::string> lines;  // "PID" stands for the tunnel's process id
    bool killed;                     // whether the tunnel ended from SIGKILL
};

void PrintTo(const OldInstanceCase& entry, std::ostream* out) {
    *out << entry.name;
}

// Runs as the user nobody (real and effective ids; the saved id stays root, to come back):
// signals to root's processes are refused.
class ActingAsNobody {
public:
    ActingAsNobody() : acting_(::setresuid(65534, 65534, 0) == 0) {}
    ~ActingAsNobody() {
        if (acting_ && ::setresuid(0, 0, 0) != 0) {
            std::abort();
        }
    }
    bool acting() const { return acting_; }

private:
    bool acting_;
};

class CheckOldInstanceTest : public testing::TestWithParam<OldInstanceCase> {
protected:
    void SetUp() override {
        settings_.settings().oldInstanceExitLimit = 2s;
        testsupport::installTool("test_idle", settings_.programPath());
        platform::startReapingChildren();
    }
    void TearDown() override {
        platform::stopReapingChildren();
        platform::mainRunLoop().restart();
        platform::mainRunLoop().poll();
    }

    std::shared_ptr<platform::RunningChild> startTunnel() {
        auto launch = platform::launchChildProcess(settings_.programPath().string(), {},
                                                   settings_.installDirectory().string());
        return launch.child ? platform::RunningChild::follow(launch.child->processId) : nullptr;
    }

    // Runs the loop until the check has called back, at most ten seconds.
    static std::optional<PreflightOutcome> runUntilDone(const std::optional<PreflightOutcome>& outcome) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!outcome && std::chrono::steady_clock::now() < deadline) {
            platform::mainRunLoop().restart();
            platform::mainRunLoop().run_one_for(20ms);
        }
        return outcome;
    }

    testsupport::TunnelSettings settings_;
};

TEST_P(CheckOldInstanceTest, KillsOnlyTheTunnelProcessThroughItsHandle) {
    const OldInstanceCase& check = GetParam();
    if (check.tunnel == Tunnel::beyondReach && ::geteuid() != 0) {
        GTEST_SKIP() << "a tunnel beyond the check's reach needs root to start it";
    }
    std::shared_ptr<platform::RunningChild> tunnel;
    if (check.tunnel != Tunnel::none) {
        tunnel = startTunnel();
        ASSERT_TRUE(tunnel);
    }
    if (check.tunnel == Tunnel::ended) {
        ::kill(tunnel->processId(), SIGTERM);
        ASSERT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
        platform::mainRunLoop().poll();
    }
    // A process under the program's name that the service did not launch.
    testsupport::HelperProcess bystander(settings_.programPath());
    testsupport::CapturedLog log;

    std::optional<PreflightOutcome> outcome;
    const auto started = std::chrono::steady_clock::now();
    {
        std::optional<ActingAsNobody> nobody;
        if (check.tunnel == Tunnel::beyondReach) {
            nobody.emplace();
            ASSERT_TRUE(nobody->acting());
        }
        checkOldInstance(
            settings_.settings(), tunnel, [&outcome](PreflightOutcome found) { outcome = found; }, log);
        if (check.tunnel == Tunnel::none || check.tunnel == Tunnel::ended) {
            EXPECT_TRUE(outcome.has_value()) << "with no tunnel running the check ends at once";
        }
        EXPECT_EQ(runUntilDone(outcome), check.outcome);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    std::vector<std::string> expected;
    const std::string pid = tunnel ? std::to_string(tunnel->processId()) : "";
    for (const auto& line : check.lines) {
        expected.push_back(replaced(line, "PID", pid));
    }
    EXPECT_EQ(log.lines(), expected);
    if (check.killed) {
        EXPECT_LT(elapsed, 1500ms) << "the check ends when the killed process is seen to end";
        EXPECT_EQ(tunnel->exitDescription(), "was killed by signal 9 (Killed)");
    }
    if (check.tunnel == Tunnel::beyondReach) {
        EXPECT_GE(elapsed, 2s) << "the whole time limit";
        EXPECT_TRUE(tunnel->isRunning());
    }
    EXPECT_TRUE(testsupport::processIsAlive(bystander.pid()))
        << "the check signalled a process it did not launch";
    if (isTunnelProcessRunning(tunnel)) {
        ::kill(tunnel->processId(), SIGKILL);
        EXPECT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tunnels, CheckOldInstanceTest,
    testing::Values(OldInstanceCase{"None",
                                    Tunnel::none,
                                    PreflightOutcome::passed,
                                    {"return YES for check old instance finally"},
                                    false},
                    OldInstanceCase{"Ended",
                                    Tunnel::ended,
                                    PreflightOutcome::passed,
                                    {"return YES for check old instance finally"},
                                    false},
                    OldInstanceCase{"DiesFromTheKill",
                                    Tunnel::running,
                                    PreflightOutcome::passed,
                                    {"openvpn running is true", "return pid to kill is PID",
                                     "Going to kill pid=PID", "return YES for check old instance finally"},
                                    true},
                    OldInstanceCase{
                        "BeyondReach",
                        Tunnel::beyondReach,
                        PreflightOutcome::oldInstanceRunning,
                        {"openvpn running is true", "return pid to kill is PID", "Going to kill pid=PID",
                         "could not send signal 9 to process PID: Operation not permitted",
                         "old instance persited"},
                        false}),
    [](const testing::TestParamInfo<OldInstanceCase>& caseInfo) { return caseInfo.param.name; });

TEST(IsTunnelProcessRunningTest, AnswersForTheTunnelProcessAlone) {
    testsupport::TunnelSettings settings;
    testsupport::installTool("test_idle", settings.programPath());
    platform::startReapingChildren();
    testsupport::HelperProcess bystander(settings.programPath());
    EXPECT_FALSE(isTunnelProcessRunning(nullptr)) << "a process of the program's name is not the tunnel";

    auto launch = platform::launchChildProcess(settings.programPath().string(), {},
                                               settings.installDirectory().string());
    ASSERT_TRUE(launch.child);
    const auto tunnel = platform::RunningChild::follow(launch.child->processId);
    EXPECT_TRUE(isTunnelProcessRunning(tunnel));
    ::kill(tunnel->processId(), SIGKILL);
    EXPECT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
    platform::mainRunLoop().poll();
    EXPECT_FALSE(isTunnelProcessRunning(tunnel));
    platform::stopReapingChildren();
}

}  // namespace
}  // namespace tunnel
