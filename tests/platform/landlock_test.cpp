// Landlock through the kernel: a forked child restricts itself and finds what its rules allow.
#include "platform/landlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace platform::landlock {
namespace {

// What a child found after restricting itself, one bit per check: 0 when all went as expected.
enum Finding : int {
    // The bits are distinct powers of two, so one exit status can report several findings at once:
    // 10 means the allowed read failed (2) and the write went through (8). All six together make
    // 63, which fits the eight bits a parent gets from an exit status.
    kNotApplied = 1,
    kAllowedReadFailed = 2,
    kOutsideReadNotRefused = 4,
    kWriteNotRefused = 8,
    kNoNewPrivilegesUnset = 16,
    kMissingPathNotSkipped = 32,
};

// Gives the error number instead of a descriptor, so that a caller can tell a refusal (EACCES)
// from a file that is not there (ENOENT); 0 means the open worked. The mode 0644 matters only when
// the flags hold O_CREAT.
int openError(const std::filesystem::path& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return errno;
    }
    ::close(descriptor);
    return 0;
}

TEST(LandlockTest, ARestrictedProcessReadsOnlyBeneathItsRulesAndWritesNowhereElse) {
    if (abiVersion() == 0) {
        GTEST_SKIP() << "the kernel offers no Landlock";
    }
    testsupport::TempDir allowed;
    testsupport::TempDir outside;
    testsupport::writeFile(allowed / "file", "x");
    testsupport::writeFile(outside / "file", "x");
    // The second rule names a path that is not created above, so the restriction has to be applied
    // without it and must list it among the skipped paths.
    const Ruleset ruleset{
        handledAccess(abiVersion()),
        0,
        {{allowed.path().string(), kReadFile | kReadDir}, {(allowed / "missing").string(), kReadFile}}};
    // A Landlock restriction cannot be lifted again, so only a forked child takes it on. The test
    // program stays free to inspect the directories afterwards and to run further tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Confinement confinement = restrictSelf(ruleset);
        int findings = confinement.applied ? 0 : kNotApplied;
        findings |= openError(allowed / "file", O_RDONLY) == 0 ? 0 : kAllowedReadFailed;
        findings |= openError(outside / "file", O_RDONLY) == EACCES ? 0 : kOutsideReadNotRefused;
        // The directory's rule grants reading only, so creating a file in it must be refused
        // although reads there succeed.
        findings |= openError(allowed / "new", O_WRONLY | O_CREAT) == EACCES ? 0 : kWriteNotRefused;
        findings |= ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : kNoNewPrivilegesUnset;
        findings |= confinement.skippedPaths == std::vector<std::string>{(allowed / "missing").string()}
                        ? 0
                        : kMissingPathNotSkipped;
        ::_exit(findings);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The unrestricted parent looks for itself, so the result does not rest on the child's error
    // numbers alone.
    EXPECT_TRUE(std::filesystem::exists(allowed / "file"));
    EXPECT_FALSE(std::filesystem::exists(allowed / "new"));
}

TEST(LandlockTest, ARuleTheKernelRefusesIsAFailureNotAConfinement) {
    if (abiVersion() == 0) {
        GTEST_SKIP() << "the kernel offers no Landlock";
    }
    testsupport::TempDir directory;
    testsupport::writeFile(directory / "file", "x");
    // READ_DIR on a file that is not a directory.
    const Ruleset ruleset{handledAccess(abiVersion()), 0, {{(directory / "file").string(), kReadDir}}};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit status 0 needs both halves: nothing applied, and a failure text that names the path
        // of the refused rule.
        const Confinement confinement = restrictSelf(ruleset);
        ::_exit(!confinement.applied && confinement.failure.find("file") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform::landlock
