// Existence checks through links, and atomic replacement that never writes through a link.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One path and what fileExistsAtPath must say about it; isDirectory is compared only when exists
// is true.
struct PathCase {
    const char* name;
    const char* path;  // inside the fixture's directory
    bool exists;
    bool isDirectory;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const PathCase& entry, std::ostream* out) {
    *out << entry.name;
}

class FileExistsTest : public testing::TestWithParam<PathCase> {
protected:
    // Makes one entry of each kind that the cases name. "nothing" is never created, so the link to
    // it dangles.
    void SetUp() override {
        testsupport::writeFile(directory_ / "file", "x");
        fs::create_directory(directory_ / "directory");
        fs::create_directory_symlink(directory_ / "directory", directory_ / "link-to-directory");
        fs::create_symlink(directory_ / "nothing", directory_ / "dangling-link");
    }
    testsupport::TempDir directory_;
};

TEST_P(FileExistsTest, FollowsLinksAndCountsWhatCannotBeExaminedAsMissing) {
    const PathCase& entry = GetParam();
    // Starts as the opposite of the expected answer, so a call that finds the path but leaves the
    // flag unset fails the test.
    bool isDirectory = !entry.isDirectory;
    const bool exists = fileExistsAtPath((directory_.path() / entry.path).string(), &isDirectory);
    EXPECT_EQ(exists, entry.exists);
    if (entry.exists) {
        EXPECT_EQ(isDirectory, entry.isDirectory);
    }
    // The flag may be left out, and the answer must be the same without it.
    EXPECT_EQ(fileExistsAtPath((directory_.path() / entry.path).string()), entry.exists);
}

// Longer than the 255 bytes Linux file systems commonly allow for a name and the 4096 for a path,
// so the lookup fails with an error other than "not found". PathCase keeps only the pointer, so
// the string has to outlive the cases.
const std::string tooLongName(5000, 'n');

INSTANTIATE_TEST_SUITE_P(Paths, FileExistsTest,
                         testing::Values(PathCase{"Missing", "missing", false, false},
                                         PathCase{"File", "file", true, false},
                                         PathCase{"Directory", "directory", true, true},
                                         PathCase{"LinkToDirectory", "link-to-directory", true, true},
                                         PathCase{"DanglingLink", "dangling-link", false, false},
                                         PathCase{"BelowAFile", "file/below", false, false},
                                         PathCase{"NameTooLong", tooLongName.c_str(), false, false}),
                         [](const testing::TestParamInfo<PathCase>& caseInfo) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores.
                             return caseInfo.param.name;
                         });

TEST(ReplaceFileAtomicallyTest, WritesAPrivateFileAndLeavesNoTemporaryFileBehind) {
    testsupport::TempDir directory;
    const auto path = directory / "log";
    replaceFileAtomically(path.string(), "first");
    // The length 7 counts "second" and its NUL; without it the string would stop at six bytes and
    // the test would not cover content with a NUL inside.
    replaceFileAtomically(path.string(), std::string("second\0", 7));

    EXPECT_EQ(testsupport::readFile(path), std::string("second\0", 7));
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    // The single entry is "log" itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileAtomicallyTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    testsupport::TempDir directory;
    const auto target = directory / "target";
    testsupport::writeFile(target, "precious");
    fs::create_symlink(target, directory / "log");

    // Opening "log" for writing would follow the link and overwrite "precious"; the link itself
    // has to give way to a new file.
    replaceFileAtomically((directory / "log").string(), "trace");

    EXPECT_EQ(testsupport::readFile(target), "precious");
    EXPECT_FALSE(fs::is_symlink(directory / "log"));
    EXPECT_EQ(testsupport::readFile(directory / "log"), "trace");
}

TEST(ReplaceFileAtomicallyTest, ThrowsWhenItCannotAndLeavesNothingBehind) {
    testsupport::TempDir directory;
    fs::create_directory(directory / "occupied");
    testsupport::writeFile(directory / "occupied" / "entry", "x");

    // The two calls fail for different reasons: the first has no parent directory to write in, the
    // second would have to replace a directory that is not empty.
    EXPECT_THROW(replaceFileAtomically((directory / "missing" / "log").string(), "x"), std::system_error);
    EXPECT_THROW(replaceFileAtomically((directory / "occupied").string(), "x"), std::system_error);
    // Only "occupied" may remain. The iterator does not descend, so the entry inside it is not
    // counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace platform
