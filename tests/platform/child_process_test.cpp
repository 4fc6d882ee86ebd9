// Starting children: pipes, directory, environment without loader variables, clean signals.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_launch_record.h"

namespace platform {
namespace {

// Sends `input` to the child, closes its standard input and waits for its first line.
std::string exchangeWith(ChildProcess& child, const std::string& input) {
    child.standardInput.writeData(input);
    child.standardInput.closeFile();
    std::string line;
    while (line.empty() || line.back() != '\n') {
        const std::string byte = child.standardOutput.readDataOfLength(1);
        if (byte.empty()) {
            break;
        }
        line += byte;
    }
    return line;
}

// The signals of a /proc mask that a program can use. Signals 32 and 33 belong to the C
// library, whose posix_spawn leaves them ignored in every child it starts.
std::uint64_t usableSignals(const std::string& mask) {
    const std::uint64_t libraryInternal = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
    return std::stoull(mask, nullptr, 16) & ~libraryInternal;
}

class ChildProcessTest : public testing::Test {
protected:
    void SetUp() override { testsupport::installTool("record_launch", program_); }

    testsupport::TempDir directory_;
    std::filesystem::path program_ = directory_ / "recorder";
};

// The service ignores SIGPIPE and may block signals, and may hold descriptors that are not
// close-on-exec; none of it reaches the child.
TEST_F(ChildProcessTest, StartsTheChildWithItsPipesDirectoryEnvironmentAndCleanSignals) {
    ::setenv("QUILLWORT_TEST_MARKER", "inherited value", 1);
    const int strayDescriptor = ::dup(STDERR_FILENO);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    const auto previousUsr2 = std::signal(SIGUSR2, SIG_IGN);

    auto launch = launchChildProcess(program_.string(), {"a", "", "b\tc"}, directory_.path().string());

    std::signal(SIGUSR2, previousUsr2);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(strayDescriptor);
    ::unsetenv("QUILLWORT_TEST_MARKER");
    ASSERT_TRUE(launch.child.has_value()) << launch.failure;
    EXPECT_EQ(exchangeWith(*launch.child, "pw\x01\xff"), "recorder started\n");
    ASSERT_EQ(::waitpid(launch.child->processId, nullptr, 0), launch.child->processId);

    const auto record = testsupport::readLaunchRecord(directory_.path());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->arguments, (std::vector<std::string>{program_.string(), "a", "", "b\tc"}));
    EXPECT_EQ(record->workingDirectory, directory_.path().string());
    EXPECT_EQ(record->standardInput, "pw\x01\xff");
    EXPECT_EQ(record->openDescriptors, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(usableSignals(record->blockedSignals), 0u) << record->blockedSignals;
    EXPECT_EQ(usableSignals(record->ignoredSignals), 0u) << record->ignoredSignals;
    EXPECT_EQ(record->marker, "inherited value");
}

// The loader's variables that the service may have been started with: loading code
// (LD_PRELOAD, LD_AUDIT, DYLD_INSERT_LIBRARIES), where libraries come from, how they are
// bound and what the loader prints or writes; the names that only look alike stay.
TEST_F(ChildProcessTest, LeavesTheLoadersVariablesOutOfTheChildsEnvironment) {
    const std::vector<std::pair<const char*, const char*>> variables{
        {"LD_PRELOAD", "/nonexistent/quillwort-preload.so"},
        {"LD_LIBRARY_PATH", "/nonexistent"},
        {"LD_AUDIT", "/nonexistent/quillwort-audit.so"},
        {"LD_BIND_NOT", "1"},
        {"LD_DEBUG_OUTPUT", "/nonexistent/ld-debug"},
        {"GLIBC_TUNABLES", "glibc.malloc.check=3"},
        {"DYLD_INSERT_LIBRARIES", "/nonexistent/quillwort.dylib"},
        {"QUILLWORT_LD_PRELOAD", "kept"},
        {"LDFLAGS", "kept"}};
    for (const auto& [name, value] : variables) {
        ::setenv(name, value, 1);
    }
    auto launch = launchChildProcess(program_.string(), {}, directory_.path().string());
    for (const auto& variable : variables) {
        ::unsetenv(variable.first);
    }
    ASSERT_TRUE(launch.child.has_value()) << launch.failure;
    EXPECT_EQ(exchangeWith(*launch.child, ""), "recorder started\n");
    ASSERT_EQ(::waitpid(launch.child->processId, nullptr, 0), launch.child->processId);

    const auto record = testsupport::readLaunchRecord(directory_.path());
    ASSERT_TRUE(record.has_value());
    const auto& names = record->environmentNames;
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "LD_BIND_NOT", "LD_DEBUG_OUTPUT",
                             "GLIBC_TUNABLES", "DYLD_INSERT_LIBRARIES"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    }
    for (const char* name : {"QUILLWORT_LD_PRELOAD", "LDFLAGS", "PATH"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    }
}

// With its own standard descriptors closed, the service's pipes take the lowest numbers;
// they must still reach the child as 0, 1 and 2 in the right order.
TEST_F(ChildProcessTest, ConnectsThePipesRightWhenTheServiceHasNoStandardDescriptors) {
    EXPECT_EXIT(
        {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            auto launch = launchChildProcess(program_.string(), {}, directory_.path().string());
            if (!launch.child) {
                std::_Exit(2);
            }
            const bool answered = exchangeWith(*launch.child, "secret") == "recorder started\n";
            ::waitpid(launch.child->processId, nullptr, 0);
            const auto record = testsupport::readLaunchRecord(directory_.path());
            std::_Exit(answered && record && record->standardInput == "secret" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

struct StartFailure {
    const char* name;
    const char* programText;  // the program's contents, or none for no program at all
    unsigned mode;
    bool missingDirectory;
    int expectedError;
};

void PrintTo(const StartFailure& entry, std::ostream* out) {
    *out << entry.name;
}

class ChildProcessFailureTest : public ChildProcessTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(ChildProcessFailureTest, ReportsWhyTheProgramCouldNotStartAndLeavesNoChild) {
    const StartFailure& failure = GetParam();
    const auto path = directory_ / "program";
    if (failure.programText != nullptr) {
        testsupport::writeFile(path, failure.programText, failure.mode);
    }
    const auto directory = failure.missingDirectory ? directory_ / "missing" : directory_.path();

    const auto launch = launchChildProcess(path.string(), {}, directory.string());

    EXPECT_FALSE(launch.child.has_value());
    EXPECT_EQ(launch.failure, std::strerror(failure.expectedError));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ChildProcessFailureTest,
    testing::Values(StartFailure{"NotExecutable", "#!/bin/sh\nexit 0\n", 0644, false, EACCES},
                    StartFailure{"MissingInterpreter", "#!/nonexistent/interpreter\n", 0755, false, ENOENT},
                    StartFailure{"NoProgram", nullptr, 0, false, ENOENT},
                    StartFailure{"MissingWorkingDirectory", "#!/bin/sh\nexit 0\n", 0755, true, ENOENT}),
    [](const testing::TestParamInfo<StartFailure>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace platform
