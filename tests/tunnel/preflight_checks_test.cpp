// The checks before a launch: installation directory, program, an old tunnel still running.
#include "tunnel/preflight_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "support/captured_log.h"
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

// Tunnel processes are helpers installed under the unique program name; each either stays
// until killed or exits by itself after a while.
struct OldInstanceCase {
    const char* name;
    std::vector<const char*> lifetimes;  // per process, in start order: "" stays, else milliseconds
    bool passes;
    std::chrono::milliseconds fewest;  // pauses it must have taken
    std::chrono::milliseconds most;    // less than the pause it must not have taken
    std::vector<bool> killed;          // per process
};

void PrintTo(const OldInstanceCase& entry, std::ostream* out) {
    *out << entry.name;
}

class CheckOldInstanceTest : public testing::TestWithParam<OldInstanceCase> {
protected:
    void SetUp() override {
        settings_.settings().pauseAfterKill = 500ms;
        settings_.settings().pauseBeforeLastLook = 2s;
        testsupport::installTool("test_idle", settings_.programPath());
    }

    testsupport::TunnelSettings settings_;
};

TEST_P(CheckOldInstanceTest, KillsTheTunnelProcessAndLooksAgainAfterEachPause) {
    const OldInstanceCase& check = GetParam();
    std::vector<std::unique_ptr<testsupport::HelperProcess>> processes;
    for (const char* lifetime : check.lifetimes) {
        const std::vector<std::string> arguments =
            *lifetime ? std::vector<std::string>{lifetime} : std::vector<std::string>{};
        processes.push_back(std::make_unique<testsupport::HelperProcess>(settings_.programPath(), arguments));
    }
    for (std::size_t index = 1; index < processes.size(); ++index) {
        // The table lists processes by id; the cases count on the last started coming last.
        ASSERT_LT(processes[index - 1]->pid(), processes[index]->pid()) << "process ids wrapped around";
    }

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(checkOldInstance(settings_.settings()),
              check.passes ? PreflightOutcome::passed : PreflightOutcome::oldInstanceRunning);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, check.fewest);
    EXPECT_LT(elapsed, check.most);
    for (std::size_t index = 0; index < processes.size(); ++index) {
        const auto limit =
            check.killed[index] ? std::chrono::milliseconds(10s) : std::chrono::milliseconds(0);
        EXPECT_EQ(processes[index]->waitUntilKilled(limit), check.killed[index]) << "process " << index;
    }
}

// Pauses: 500 ms after the kill, 2 s more before the last look when a process stayed.
INSTANTIATE_TEST_SUITE_P(
    Processes, CheckOldInstanceTest,
    testing::Values(OldInstanceCase{"None", {}, true, 0ms, 500ms, {}},
                    OldInstanceCase{"DiesFromTheKill", {""}, true, 500ms, 2500ms, {true}},
                    OldInstanceCase{"GoneBeforeTheLastLook", {"1000", ""}, true, 2500ms, 60s, {false, true}},
                    OldInstanceCase{"TwoThatStay", {"", ""}, false, 2500ms, 60s, {false, true}}),
    [](const testing::TestParamInfo<OldInstanceCase>& caseInfo) { return caseInfo.param.name; });

// Any user can start a process under the program's name; the service neither waits for it
// nor kills it.
TEST(CheckOldInstanceOfOtherUsersTest, PassesOverAnotherUsersProcessOfTheProgramName) {
    testsupport::TunnelSettings settings;
    testsupport::OtherUsersProcess other(settings.settings().programName);
    if (!other.started()) {
        GTEST_SKIP() << "starting a process as another user needs root";
    }
    testsupport::CapturedLog log;
    EXPECT_EQ(checkOldInstance(settings.settings(), log), PreflightOutcome::passed);
    EXPECT_FALSE(isTunnelProcessRunning(settings.settings(), log));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"return YES for check old instance finally"});
    EXPECT_TRUE(other.isRunning());
}

TEST(IsTunnelProcessRunningTest, AnswersWhetherAProcessOfTheProgramNameRuns) {
    testsupport::TunnelSettings settings;
    testsupport::installTool("test_idle", settings.programPath());
    testsupport::CapturedLog log;
    EXPECT_FALSE(isTunnelProcessRunning(settings.settings(), log));
    {
        testsupport::HelperProcess tunnel(settings.programPath());
        EXPECT_TRUE(isTunnelProcessRunning(settings.settings(), log));
        ::kill(tunnel.pid(), SIGKILL);
        ASSERT_TRUE(testsupport::waitUntilZombie(tunnel.pid()));
        EXPECT_FALSE(isTunnelProcessRunning(settings.settings(), log));
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tunnel
