// The service's private directory: made when missing, refused when others could reach into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What lies at the path before the call; lay() builds each of these states.
enum class Found {
    missing,
    missingParent,
    privateDirectory,
    openToOthers,
    otherOwner,
    linkToDirectory,
    plainFile
};

struct DirectoryCase {
    const char* name;
    Found found;
    bool asAnotherOwner;  // the service will switch to user and group 65534 (given as root)
    // A null pointer stands for success, and the test then expects an empty reason.
    const char* refusal;  // part of the reason; none when the directory is ready
    // Set for the cases that give a directory to user 65534, either while laying it out or through
    // the call under test.
    bool needsRoot;
};

void PrintTo(const DirectoryCase& entry, std::ostream* out) {
    *out << entry.name;
}

struct Owned {
    unsigned mode;
    uid_t owner;
};

// Gives nothing when the path cannot be examined, which is how a missing directory shows up in the
// before and after comparison.
std::optional<Owned> ownedAs(const fs::path& path) {
    struct stat status {};
    // lstat describes a link itself, not its target, so a link replaced by a directory would not
    // go unnoticed through its target's mode.
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 040700
    // becomes 0700.
    return Owned{status.st_mode & 07777u, status.st_uid};
}

class PrivateDirectoryTest : public testing::TestWithParam<DirectoryCase> {
protected:
    fs::path lay(Found found) {
        const fs::path path = scratch_ / "run";
        switch (found) {
            case Found::missing:
                break;
            case Found::missingParent:
                // The parent is missing as well, and the call is expected to fail instead of
                // making both levels.
                return scratch_ / "absent" / "run";
            case Found::privateDirectory:
                fs::create_directory(path);
                // Set explicitly, because the mode create_directory gives depends on the umask of
                // whoever runs the test.
                fs::permissions(path, fs::perms::owner_all);
                break;
            case Found::openToOthers:
                fs::create_directory(path);
                // These bits make 0755, the mode that the expected refusal quotes.
                fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
                break;
            case Found::otherOwner:
                fs::create_directory(path);
                fs::permissions(path, fs::perms::owner_all);
                // Its mode is private, so the owner is the only ground for refusal. Giving it away
                // needs root, hence the skip in the test.
                EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                break;
            case Found::linkToDirectory:
                fs::create_directory(scratch_ / "real");
                // The target is private and has the right owner, so that only the link can be the
                // reason for the refusal.
                fs::permissions(scratch_ / "real", fs::perms::owner_all);
                fs::create_directory_symlink(scratch_ / "real", path);
                break;
            case Found::plainFile:
                testsupport::writeFile(path, "", 0600);
                break;
        }
        return path;
    }

    testsupport::TempDir scratch_;
};

TEST_P(PrivateDirectoryTest, IsMadePrivateOrRefused) {
    const DirectoryCase& check = GetParam();
    if (check.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a directory to another user";
    }
    const fs::path path = lay(check.found);
    const auto before = ownedAs(path);
    // Without an owner, the directory is to belong to the user running the test.
    const auto owner = check.asAnotherOwner ? std::optional(DirectoryOwner{65534, 65534}) : std::nullopt;

    const std::string refusal = makePrivateDirectory(path.string(), owner);

    if (check.refusal != nullptr) {
        EXPECT_NE(refusal.find(check.refusal), std::string::npos) << refusal;
        const auto after = ownedAs(path);
        // A refusal must neither create a missing path nor remove what was there.
        EXPECT_EQ(after.has_value(), before.has_value());
        if (before && after) {
            EXPECT_EQ(after->mode, before->mode) << "a refused directory is left as it was";
        }
        return;
    }
    EXPECT_EQ(refusal, "");
    const auto after = ownedAs(path);
    ASSERT_TRUE(after.has_value());
    // Holds for a directory just made as well as for one found, whatever the umask.
    EXPECT_EQ(after->mode, 0700u);
    EXPECT_EQ(after->owner, check.asAnotherOwner ? 65534u : ::geteuid());
}

// The third value asks for another owner, the fourth is the expected reason and the last marks the
// need for root. "AnotherOwners" and "RootsForAnotherOwner" both find mode 0700: the first is
// refused since 65534 is not the user running the test, while the second passes and changes hands.
INSTANTIATE_TEST_SUITE_P(
    Directories, PrivateDirectoryTest,
    testing::Values(DirectoryCase{"Missing", Found::missing, false, nullptr, false},
                    DirectoryCase{"MissingForAnotherOwner", Found::missing, true, nullptr, true},
                    DirectoryCase{"MissingParent", Found::missingParent, false, "cannot make", false},
                    DirectoryCase{"Private", Found::privateDirectory, false, nullptr, false},
                    DirectoryCase{"OpenToOthers", Found::openToOthers, false,
                                  "its mode 0755 lets group or others in", false},
                    DirectoryCase{"AnotherOwners", Found::otherOwner, false, "belongs to user 65534", true},
                    // Root's private directory is trusted, and given to the service's user.
                    DirectoryCase{"RootsForAnotherOwner", Found::privateDirectory, true, nullptr, true},
                    DirectoryCase{"LinkToADirectory", Found::linkToDirectory, false, "not a directory",
                                  false},
                    DirectoryCase{"PlainFile", Found::plainFile, false, "not a directory", false}),
    [](const testing::TestParamInfo<DirectoryCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace platform
