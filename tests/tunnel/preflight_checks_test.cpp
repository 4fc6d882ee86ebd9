// The checks before a launch: installation directory, program, an old tunnel still running.
#include "tunnel/preflight_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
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
#include "support/forked_client.h"
#include "support/forked_user.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each value is a layout that lay() builds on disk. The last four differ only in who may enter a
// directory or run the program, and so tell root and the service's user apart.
enum class Installation {
    missing,
    plainFile,
    linkToDirectory,
    noProgram,
    programIsDirectory,
    programNotExecutable,
    closedDirectory,         // directory 0700, program 0755: root's alone
    beneathClosedDirectory,  // the directory inside a 0700 directory of root's
    programForRootAlone,     // directory 0755, program 0700
    openToAll,               // directory and program 0755
};

// Who runs the check: root, or the unprivileged user the service may run as.
enum class Checker { root, serviceUser };

struct SanityCase {
    const char* name;
    Installation installation;
    Checker checker;
    PreflightOutcome outcome;
    // The cause told (DETAIL's reason), and the line logged, with "DIR" for the directory's
    // path, "PROGRAM" for the program's name and "UID" for the checking user's id; none when
    // the check passes.
    const char* reason;
    const char* logged;
};

// The search goes on behind the inserted value, so a value that contains the mark is not expanded
// again. The mark must not be empty, as an empty one matches everywhere and the loop would never
// end.
std::string replaced(std::string text, std::string_view mark, const std::string& value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

void PrintTo(const SanityCase& entry, std::ostream* out) {
    *out << entry.name;
}

// What a check found, and what it logged.
struct Checked {
    // Empty when the check passed.
    std::optional<PreflightFailure> failure;
    std::vector<std::string> lines;
};

// Runs the check in a child that has become the unprivileged user, as a service started as
// that user would; the child hands back outcome, reason and log lines one a line.
Checked checkedAsServiceUser(const platform::Settings& settings) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    // The change of user happens in a child because giving up root would otherwise hold for the
    // rest of the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Both ways out of the child use _exit, so the parent's exit handlers and unflushed output
        // are not run or written a second time.
        if (!testsupport::becomeUser(testsupport::kOtherUser, testsupport::kOtherUsersGroup)) {
            ::_exit(1);
        }
        // Memory is no longer shared after the fork, so the child needs a log of its own and sends
        // its lines through the pipe.
        testsupport::CapturedLog log;
        const auto failure = sanityCheck(settings, log);
        // On failure the first line is the outcome's number and the second the reason; on success
        // there is the single word "passed". Log lines follow in both cases, so none of these
        // texts may contain a line feed.
        std::string text = failure
                               ? std::to_string(static_cast<int>(failure->outcome)) + "\n" + failure->reason
                               : std::string("passed");
        for (const std::string& line : log.lines()) {
            text += "\n" + line;
        }
        ::_exit(testsupport::writeAll(pipeEnds[1], text.data(), text.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    // The parent has closed its own writing end, without which this read would never meet end of
    // file. Reading comes before waiting, so a child with more text than the pipe holds cannot
    // block forever.
    const std::string text = testsupport::readAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that could not change user or write its answer exits with 1. It is reported here,
    // since the parsing below would take an empty text for a pass without log lines.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not check as another user";
    std::vector<std::string> parts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        parts.push_back(line);
    }
    Checked checked;
    // A failure fills at least two parts, the number and the reason, and its log lines start at
    // the third. After "passed" they start at the second.
    if (parts.size() >= 2 && parts[0] != "passed") {
        checked.failure = PreflightFailure{static_cast<PreflightOutcome>(std::stoi(parts[0])), parts[1]};
        checked.lines.assign(parts.begin() + 2, parts.end());
    } else if (!parts.empty()) {
        checked.lines.assign(parts.begin() + 1, parts.end());
    }
    return checked;
}

class SanityCheckTest : public testing::TestWithParam<SanityCase> {
protected:
    // Lays out the installation directory (as settings name it) the way the case wants.
    void lay(Installation installation) {
        // A copy, because one layout moves the installation to another place and then changes the
        // settings to match.
        fs::path directory = settings_.installDirectory();
        const fs::path real = elsewhere_ / "real";
        const auto& program = settings_.settings().programName;
        switch (installation) {
            case Installation::missing:
                fs::remove_all(directory);
                break;
            case Installation::plainFile:
                // The path has to be free before a file or a link can take it.
                fs::remove_all(directory);
                testsupport::writeFile(directory, "not a directory");
                break;
            case Installation::linkToDirectory:
                fs::remove_all(directory);
                fs::create_directory(real);
                // The program lies in the real directory and is reached only through the link, so
                // the case passes only if the check follows links.
                testsupport::writeFile(real / program, "#!/bin/sh\n", 0755);
                fs::create_directory_symlink(real, directory);
                break;
            case Installation::noProgram:
                // The directory is there and holds a file, just not the program.
                testsupport::writeFile(directory / "client.ovpn", "");
                break;
            case Installation::programIsDirectory:
                // A directory under the program's name passes: the check asks whether the path
                // exists and may be executed, and on a directory that right means permission to
                // enter.
                fs::create_directory(directory / program);
                break;
            case Installation::programNotExecutable:
                // No execute bit is set for anyone, so even root is refused.
                testsupport::writeFile(directory / program, "", 0644);
                break;
            case Installation::closedDirectory:
                ::chmod(directory.c_str(), 0700);
                // The program itself is open to everyone, so a refusal can come only from the
                // directory's 0700.
                testsupport::writeFile(directory / program, "#!/bin/sh\n", 0755);
                break;
            case Installation::beneathClosedDirectory:
                ::chmod(elsewhere_.path().c_str(), 0700);
                directory = elsewhere_ / "quillwort";
                // The inner directory is open, but nobody except the owner can pass through its
                // parent. Even looking at the path fails, which is reported as "cannot reach it"
                // rather than "may not enter it".
                fs::create_directory(directory);
                ::chmod(directory.c_str(), 0755);
                testsupport::writeFile(directory / program, "#!/bin/sh\n", 0755);
                // The check takes the path from the settings, so they must name the new place
                // before it runs.
                settings_.settings().installDirectory = directory.string();
                break;
            case Installation::programForRootAlone:
                ::chmod(directory.c_str(), 0755);
                // Here the directory can be entered and only the program's own 0700 stands in the
                // way.
                testsupport::writeFile(directory / program, "#!/bin/sh\n", 0700);
                break;
            case Installation::openToAll:
                ::chmod(directory.c_str(), 0755);
                testsupport::writeFile(directory / program, "#!/bin/sh\n", 0755);
                break;
        }
    }

    // Root's cases run in this process; those of the service's user go through the forked child.
    // Both return the same form, so the test compares them alike.
    Checked check(Checker checker) {
        if (checker == Checker::serviceUser) {
            return checkedAsServiceUser(settings_.settings());
        }
        testsupport::CapturedLog log;
        Checked checked{sanityCheck(settings_.settings(), log), {}};
        // Copied after the check has run, because the log is still empty when checked begins to be
        // built.
        checked.lines = log.lines();
        return checked;
    }

    testsupport::TunnelSettings settings_;
    testsupport::TempDir elsewhere_;
};

TEST_P(SanityCheckTest, ChecksTheInstallationDirectoryAndTheProgramAndTellsTheTrueCause) {
    const SanityCase& entry = GetParam();
    // Changing to another user needs root.
    if (entry.checker == Checker::serviceUser && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can check as another user";
    }
    ::chmod(elsewhere_.path().c_str(), 0755);
    // Must follow the opening of elsewhere_ to 0755: beneathClosedDirectory closes that directory
    // again, and the reverse order would undo it.
    lay(entry.installation);

    const Checked checked = check(entry.checker);
    if (entry.reason == nullptr) {
        // The text after << is evaluated only when the comparison fails, and then failure does
        // hold a value.
        EXPECT_EQ(checked.failure, std::nullopt) << checked.failure->reason;
        EXPECT_EQ(checked.lines, std::vector<std::string>{"sanitory check if ok"});
        return;
    }
    const auto& settings = settings_.settings();
    const std::string uid = entry.checker == Checker::root ? "0" : std::to_string(testsupport::kOtherUser);
    // The marks are replaced from the inside out, DIR first, then PROGRAM, then UID. The inserted
    // path is searched for the later marks too, so it must not contain them.
    const auto expand = [&](const char* text) {
        return replaced(
            replaced(replaced(text, "DIR", settings.installDirectory), "PROGRAM", settings.programName),
            "UID", uid);
    };
    // The checks below read the failure's fields, so the test stops here if there is none.
    ASSERT_TRUE(checked.failure.has_value());
    EXPECT_EQ(checked.failure->outcome, entry.outcome);
    EXPECT_EQ(checked.failure->reason, expand(entry.reason));
    // A failing check logs exactly one line.
    EXPECT_EQ(checked.lines, std::vector<std::string>{expand(entry.logged)});
}

constexpr auto kRoot = Checker::root;
constexpr auto kServiceUser = Checker::serviceUser;
// Used as both reason and log line, since for this failure the two are the same text.
constexpr const char* kNotRunnable =
    "program DIR/PROGRAM refused: the service's user (uid UID) may not run it "
    "(Permission denied)";

// A missing path and a plain file share the outcome directoryMissing and differ only in reason and
// log line. Log texts are compared to the letter, double and trailing spaces included.
INSTANTIATE_TEST_SUITE_P(
    Installations, SanityCheckTest,
    testing::Values(
        SanityCase{"Missing", Installation::missing, kRoot, PreflightOutcome::directoryMissing,
                   "the installation directory DIR does not exist", "DIR not existed"},
        SanityCase{"PlainFile", Installation::plainFile, kRoot, PreflightOutcome::directoryMissing,
                   "the installation directory DIR is not a directory", "DIR  existed but not a directory"},
        SanityCase{"LinkToDirectory", Installation::linkToDirectory, kRoot, PreflightOutcome::passed, nullptr,
                   nullptr},
        SanityCase{"NoProgram", Installation::noProgram, kRoot, PreflightOutcome::programMissing,
                   "the program DIR/PROGRAM does not exist", "PROGRAM  not existed "},
        SanityCase{"ProgramIsDirectory", Installation::programIsDirectory, kRoot, PreflightOutcome::passed,
                   nullptr, nullptr},
        SanityCase{"ProgramNotExecutable", Installation::programNotExecutable, kRoot,
                   PreflightOutcome::programNotExecutable, kNotRunnable, kNotRunnable},
        SanityCase{"ClosedDirectoryForRoot", Installation::closedDirectory, kRoot, PreflightOutcome::passed,
                   nullptr, nullptr},
        SanityCase{
            "ClosedDirectory", Installation::closedDirectory, kServiceUser,
            PreflightOutcome::directoryUnreadable,
            "installation directory DIR refused: the service's user (uid UID) may not enter it (Permission "
            "denied)",
            "installation directory DIR refused: the service's user (uid UID) may not enter it (Permission "
            "denied)"},
        SanityCase{
            "BeneathClosedDirectory", Installation::beneathClosedDirectory, kServiceUser,
            PreflightOutcome::directoryUnreadable,
            "installation directory DIR refused: the service's user (uid UID) cannot reach it (Permission "
            "denied)",
            "installation directory DIR refused: the service's user (uid UID) cannot reach it (Permission "
            "denied)"},
        SanityCase{"ProgramForRootAlone", Installation::programForRootAlone, kServiceUser,
                   PreflightOutcome::programNotExecutable, kNotRunnable, kNotRunnable},
        SanityCase{"OpenToAll", Installation::openToAll, kServiceUser, PreflightOutcome::passed, nullptr,
                   nullptr}),
    [](const testing::TestParamInfo<SanityCase>& caseInfo) { return caseInfo.param.name; });

// The tunnel process as the service follows it: a child started from the program path
// (test_idle under the unique name), in the shape the case asks for.
enum class Tunnel { none, ended, running, beyondReach };

struct OldInstanceCase {
    const char* name;
    // Decides whether a tunnel is started, ended beforehand, or left running while the check acts
    // as a user who may not signal it.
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
    // Only root may set these ids; for others the call fails, acting() is false and nothing has
    // changed.
    ActingAsNobody() : acting_(::setresuid(65534, 65534, 0) == 0) {}
    ~ActingAsNobody() {
        // If root cannot be regained, the remaining tests would run as the wrong user, so the
        // program stops instead.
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
        // Long enough to tell a process seen to end from a limit that ran out, and well below the
        // ten seconds that runUntilDone waits.
        settings_.settings().oldInstanceExitLimit = 2s;
        testsupport::installTool("test_idle", settings_.programPath());
        // Started before the tunnel is launched, so that its end is noticed whenever it comes.
        platform::startReapingChildren();
    }
    void TearDown() override {
        platform::stopReapingChildren();
        // A loop that has run out of work returns at once until it is restarted. The poll then
        // runs handlers left over from this test, so they do not fire in the next one.
        platform::mainRunLoop().restart();
        platform::mainRunLoop().poll();
    }

    // Returns null when the launch fails, which the caller has to check.
    std::shared_ptr<platform::RunningChild> startTunnel() {
        auto launch = platform::launchChildProcess(settings_.programPath().string(), {},
                                                   settings_.installDirectory().string());
        return launch.child ? platform::RunningChild::follow(launch.child->processId) : nullptr;
    }

    // Runs the loop until the check has called back, at most ten seconds.
    static std::optional<PreflightOutcome> runUntilDone(const std::optional<PreflightOutcome>& outcome) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!outcome && std::chrono::steady_clock::now() < deadline) {
            // Needed before each turn, because a loop without work counts as stopped and would not
            // wait.
            platform::mainRunLoop().restart();
            // Short turns let the outcome and the deadline be looked at again. When the deadline
            // passes, the result stays empty and equals no expected outcome.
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
        // The end must have been noticed before the check starts; otherwise this case would be the
        // same as a running tunnel.
        ASSERT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
        platform::mainRunLoop().poll();
    }
    // A process under the program's name that the service did not launch.
    testsupport::HelperProcess bystander(settings_.programPath());
    testsupport::CapturedLog log;

    // The callback writes here by reference, so the variable lives outside the block and longer
    // than the loop turns that may call it.
    std::optional<PreflightOutcome> outcome;
    const auto started = std::chrono::steady_clock::now();
    {
        // Lives only as long as this block, so root is back at its end, in time for the cleanup
        // that has to kill the tunnel.
        std::optional<ActingAsNobody> nobody;
        if (check.tunnel == Tunnel::beyondReach) {
            nobody.emplace();
            ASSERT_TRUE(nobody->acting());
        }
        checkOldInstance(
            settings_.settings(), tunnel, [&outcome](PreflightOutcome found) { outcome = found; }, log);
        // These cases have nothing to wait for: the callback runs before checkOldInstance returns,
        // without a turn of the loop.
        if (check.tunnel == Tunnel::none || check.tunnel == Tunnel::ended) {
            EXPECT_TRUE(outcome.has_value()) << "with no tunnel running the check ends at once";
        }
        // Still inside the block, so whatever the check does from the loop also happens as nobody.
        EXPECT_EQ(runUntilDone(outcome), check.outcome);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    std::vector<std::string> expected;
    // Empty without a tunnel; the lines expected in that case contain no PID.
    const std::string pid = tunnel ? std::to_string(tunnel->processId()) : "";
    for (const auto& line : check.lines) {
        expected.push_back(replaced(line, "PID", pid));
    }
    EXPECT_EQ(log.lines(), expected);
    if (check.killed) {
        // 1.5 seconds lies below the limit of 2, so the check must have ended on the exit itself
        // and not on the limit.
        EXPECT_LT(elapsed, 1500ms) << "the check ends when the killed process is seen to end";
        EXPECT_EQ(tunnel->exitDescription(), "was killed by signal 9 (Killed)");
    }
    if (check.tunnel == Tunnel::beyondReach) {
        // The refused signal does not end the check early: it waits out the limit before it
        // reports the old instance.
        EXPECT_GE(elapsed, 2s) << "the whole time limit";
        EXPECT_TRUE(tunnel->isRunning());
    }
    // The bystander runs the same program, so a search by name would have hit it.
    EXPECT_TRUE(testsupport::processIsAlive(bystander.pid()))
        << "the check signalled a process it did not launch";
    // The tunnel beyond reach survives the check and would outlive the test. Root's rights are
    // back by now, so this signal gets through.
    if (isTunnelProcessRunning(tunnel)) {
        ::kill(tunnel->processId(), SIGKILL);
        EXPECT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
    }
}

// The line "Going to kill" is logged before the signal is sent, so it appears in the refused case
// too, followed by the error and the final line about the old instance.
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
    // The bystander is already running under the program's name, yet without a handle the answer
    // is no.
    EXPECT_FALSE(isTunnelProcessRunning(nullptr)) << "a process of the program's name is not the tunnel";

    auto launch = platform::launchChildProcess(settings.programPath().string(), {},
                                               settings.installDirectory().string());
    ASSERT_TRUE(launch.child);
    const auto tunnel = platform::RunningChild::follow(launch.child->processId);
    EXPECT_TRUE(isTunnelProcessRunning(tunnel));
    ::kill(tunnel->processId(), SIGKILL);
    EXPECT_TRUE(testsupport::runLoopUntilGone(tunnel->processId()));
    // Lets the loop deliver what is still pending about the exit, so the handle knows of it before
    // it is asked again.
    platform::mainRunLoop().poll();
    EXPECT_FALSE(isTunnelProcessRunning(tunnel));
    // This test has no fixture to undo the start of reaping, so it does so itself.
    platform::stopReapingChildren();
}

}  // namespace
}  // namespace tunnel
