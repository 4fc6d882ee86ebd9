// The runtime directory: made or taken only where no one else can reach in, then held by descriptor.
#include "platform/runtime_directory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Used as user id and as group id alike. The expected refusals below spell it out as 65534, so
// they must change together with it.
constexpr std::uint32_t kOtherUser = 65534;

// What lies at the path, or on the way to it, before the directory is asked for. Each value has
// its branch in lay, which builds that state.
enum class Found {
    missing,
    missingParent,
    privateDirectory,
    openToOthers,
    otherOwner,
    linkToDirectory,
    plainFile,
    parentOpenToOthers,       // the parent may be written by anyone, no sticky bit
    parentOfAnotherUser,      // the parent belongs to another user
    stickyParent,             // the parent is like /tmp; the directory is missing
    stickyParentOthersEntry,  // the parent is like /tmp; another user made the directory first
    parentLinkOfAnotherUser,  // the way passes through another user's symbolic link
};

// One row of the table at the end of the suite. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores. A null refusal means that holding
// must succeed.
struct DirectoryCase {
    const char* name;
    Found found;
    bool asAnotherOwner;  // the service will switch to user and group 65534
    const char* refusal;  // part of the reason; none when the directory is held
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by name; without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const DirectoryCase& entry, std::ostream* out) {
    *out << entry.name;
}

struct Owned {
    unsigned mode;
    uid_t owner;
};

// Uses lstat, so a link is described itself and not its target. None when nothing is at the path,
// which lets the test compare presence before and after as well as mode and owner.
std::optional<Owned> ownedAs(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Keeps the permission bits with setuid, setgid and sticky and drops the file type: 040700
    // becomes 0700, and a directory like /tmp gives 01777.
    return Owned{status.st_mode & 07777u, status.st_uid};
}

void makeDirectory(const fs::path& path, unsigned mode, uid_t owner = 0) {
    fs::create_directory(path);
    // Sets the mode separately because the umask cuts the mode at creation: with a umask of 022, a
    // directory meant to be 0777 would come out as 0755.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
}

// Runs once per row of the table, each time with an empty scratch directory: lay builds the
// starting state and returns the path to ask for, and the test compares what is there before and
// after.
class RuntimeDirectoryTest : public testing::TestWithParam<DirectoryCase> {
protected:
    void SetUp() override {
        // Giving directories to another user takes root, and the expected results count on the
        // scratch directory belonging to root.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the way to the directory must be root's alone";
        }
    }

    // Returns the path to be held, which need not exist. Cases about the directory itself leave
    // the switch and share scratch_/run; cases about the parent return a path below a parent of
    // their own.
    fs::path lay(Found found) {
        const fs::path path = scratch_ / "run";
        switch (found) {
            case Found::missing:
                break;
            case Found::missingParent:
                return scratch_ / "absent" / "run";
            case Found::privateDirectory:
                makeDirectory(path, 0700);
                break;
            case Found::openToOthers:
                makeDirectory(path, 0755);
                break;
            case Found::otherOwner:
                makeDirectory(path, 0700, kOtherUser);
                break;
            case Found::linkToDirectory:
                makeDirectory(scratch_ / "real", 0700);
                // The target is a directory that would be accepted if named directly, root's own
                // with mode 0700, so only the link can be the cause of the refusal.
                fs::create_directory_symlink(scratch_ / "real", path);
                break;
            case Found::plainFile:
                testsupport::writeFile(path, "", 0600);
                break;
            case Found::parentOpenToOthers:
                // The directory below is deliberately not made: the refusal has to come before
                // anything is created in a parent that others can write to.
                makeDirectory(scratch_ / "open", 0777);
                return scratch_ / "open" / "run";
            case Found::parentOfAnotherUser:
                makeDirectory(scratch_ / "theirs", 0755, kOtherUser);
                return scratch_ / "theirs" / "run";
            case Found::stickyParent:
                // Anyone may create entries here, but the sticky bit lets only an entry's owner,
                // the parent's owner or root rename or remove it. Nobody else can swap the
                // directory once it is made, so this parent is accepted.
                makeDirectory(scratch_ / "tmp", 01777);
                return scratch_ / "tmp" / "run";
            case Found::stickyParentOthersEntry:
                makeDirectory(scratch_ / "tmp", 01777);
                // With mode 0700 the directory looks private, which leaves the owner as the only
                // reason to refuse it.
                makeDirectory(scratch_ / "tmp" / "run", 0700, kOtherUser);
                return scratch_ / "tmp" / "run";
            case Found::parentLinkOfAnotherUser:
                makeDirectory(scratch_ / "real", 0755);
                fs::create_directory_symlink(scratch_ / "real", scratch_ / "link");
                // Changes the owner of the link itself; chown would follow it and hand over the
                // real directory, and the case would then test a foreign parent instead of a
                // foreign link.
                EXPECT_EQ(::lchown((scratch_ / "link").c_str(), kOtherUser, kOtherUser), 0);
                return scratch_ / "link" / "run";
        }
        return path;
    }

    testsupport::TempDir scratch_;
};

TEST_P(RuntimeDirectoryTest, IsHeldPrivateOrRefused) {
    const DirectoryCase& check = GetParam();
    const fs::path path = lay(check.found);
    // Has to be read before hold, which may create the directory or change its owner.
    const auto before = ownedAs(path);
    const DirectoryOwner owner =
        check.asAnotherOwner ? DirectoryOwner{kOtherUser, kOtherUser} : DirectoryOwner{0, 0};

    std::optional<RuntimeDirectory> held;
    // Returns an empty text on success and the reason otherwise; held is filled only on success.
    const std::string refusal = RuntimeDirectory::hold(path.string(), owner, held);

    if (check.refusal != nullptr) {
        EXPECT_NE(refusal.find(check.refusal), std::string::npos) << refusal;
        EXPECT_FALSE(held.has_value());
        const auto after = ownedAs(path);
        // Compares presence in both directions: a refused path that was missing stays missing, and
        // one that existed is still there.
        EXPECT_EQ(after.has_value(), before.has_value()) << "a refused directory was made or removed";
        if (before && after) {
            EXPECT_EQ(after->mode, before->mode) << "a refused directory is left as it was";
            EXPECT_EQ(after->owner, before->owner) << "a refused directory is left as it was";
        }
        return;
    }
    EXPECT_EQ(refusal, "");
    ASSERT_TRUE(held.has_value());
    const auto after = ownedAs(path);
    ASSERT_TRUE(after.has_value());
    // Holds for a new directory and for one taken over. In RootsForAnotherOwner, for example, it
    // starts as 0700 of user 0 and ends as 0700 of user 65534.
    EXPECT_EQ(after->mode, 0700u);
    EXPECT_EQ(after->owner, owner.userId);
    EXPECT_EQ(held->ownerId(), owner.userId);
    // The /proc entry leads to the directory that is open, and equivalent compares device and
    // inode, so two directories that merely look alike would not pass.
    EXPECT_TRUE(fs::equivalent(path, fs::path(fmt::format("/proc/self/fd/{}", held->fd()))))
        << "the descriptor holds another directory than the path names";
}

// Each refusal is a fragment searched for in the reason. For faults on the way it begins with the
// last part of the offending path, such as open or link, so the message has to blame the right
// component. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Directories, RuntimeDirectoryTest,
    testing::Values(DirectoryCase{"Missing", Found::missing, false, nullptr},
                    DirectoryCase{"MissingForAnotherOwner", Found::missing, true, nullptr},
                    DirectoryCase{"MissingParent", Found::missingParent, false, "absent cannot be examined"},
                    DirectoryCase{"Private", Found::privateDirectory, false, nullptr},
                    DirectoryCase{"OpenToOthers", Found::openToOthers, false, "its mode 0755 is not 0700"},
                    DirectoryCase{"AnotherOwners", Found::otherOwner, false, "belongs to user 65534, not 0"},
                    // Root's private directory holds only what root put there: given to the service's user.
                    DirectoryCase{"RootsForAnotherOwner", Found::privateDirectory, true, nullptr},
                    DirectoryCase{"RootsOpenToOthersForAnotherOwner", Found::openToOthers, true,
                                  "belongs to user 0"},
                    DirectoryCase{"LinkToADirectory", Found::linkToDirectory, false, "not a directory"},
                    DirectoryCase{"PlainFile", Found::plainFile, false, "not a directory"},
                    // A directory made anew is refused as well when others could swap it.
                    DirectoryCase{"MissingInAParentOpenToOthers", Found::parentOpenToOthers, false,
                                  "open can be changed by others than root (owner uid 0, mode 0777)"},
                    DirectoryCase{"MissingInAnotherUsersParent", Found::parentOfAnotherUser, true,
                                  "theirs can be changed by others than root (owner uid 65534"},
                    DirectoryCase{"MissingInAStickyParent", Found::stickyParent, true, nullptr},
                    DirectoryCase{"AnotherUsersInAStickyParent", Found::stickyParentOthersEntry, false,
                                  "belongs to user 65534"},
                    DirectoryCase{"ThroughAnotherUsersLink", Found::parentLinkOfAnotherUser, false,
                                  "link can be changed by others than root"}),
    [](const testing::TestParamInfo<DirectoryCase>& caseInfo) { return caseInfo.param.name; });

// Once held, the directory's entries are those of the directory checked, whatever the path
// leads to afterwards: a file written, read and removed, and a socket bound by path through
// the descriptor.
TEST(HeldRuntimeDirectoryTest, EntriesAreReachedThroughTheDescriptorNotTheName) {
    testsupport::TempDir scratch;
    const fs::path path = scratch.path() / "run";
    std::optional<RuntimeDirectory> held;
    // Asks for the caller's own user and group, so no change of owner is needed and the test is
    // not tied to root.
    ASSERT_EQ(RuntimeDirectory::hold(path.string(), {::geteuid(), ::getegid()}, held), "");

    // Swapped under the name: the held one now lies elsewhere, a planted one at the name.
    fs::rename(path, scratch.path() / "moved");
    fs::create_directory(path);
    testsupport::writeFile(path / "record", "planted", 0600);

    // At this point only the planted directory has an entry called record; the held one is still
    // empty, so any result would have come through the path.
    EXPECT_EQ(held->readSmallFile("record", 64), std::nullopt) << "read the planted entry by its path";
    held->replaceFile("record", "ours");
    EXPECT_EQ(testsupport::readFile(scratch.path() / "moved" / "record"), "ours");
    EXPECT_EQ(testsupport::readFile(path / "record"), "planted");
    const auto read = held->readSmallFile("record", 64);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->contents, "ours");
    EXPECT_EQ(read->owner, ::geteuid());
    // A replaced file is readable and writable by its owner alone.
    EXPECT_EQ(read->mode, 0600u);

    const std::string socketPath = held->entryPathThroughDescriptor("management");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly smaller, because sun_path also has to hold the terminating null. The zeroed address
    // provides that byte after the copy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    // Binding creates the socket file in the directory that the path resolves to at that moment,
    // so where it appears shows whether the descriptor was used.
    EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
    ::close(socket);
    EXPECT_TRUE(fs::is_socket(scratch.path() / "moved" / "management"));
    EXPECT_FALSE(fs::exists(path / "management"));

    // Both directories have a record by now, so the two checks that follow show which one was
    // removed.
    EXPECT_TRUE(held->removeFile("record"));
    EXPECT_FALSE(fs::exists(scratch.path() / "moved" / "record"));
    EXPECT_TRUE(fs::exists(path / "record")) << "removed the planted entry by its path";
}

// A link in the directory is never followed: read, it is refused; replaced, the link goes
// and its target stays as it was.
TEST(HeldRuntimeDirectoryTest, LinksInTheDirectoryAreNotFollowed) {
    testsupport::TempDir scratch;
    std::optional<RuntimeDirectory> held;
    ASSERT_EQ(RuntimeDirectory::hold((scratch.path() / "run").string(), {::geteuid(), ::getegid()}, held),
              "");
    // Lies outside the held directory, belongs to the caller and has mode 0600, the mode
    // replaceFile gives its own files, so neither owner nor mode gives a reason to refuse it.
    testsupport::writeFile(scratch.path() / "target", "elsewhere", 0600);
    fs::create_symlink(scratch.path() / "target", scratch.path() / "run" / "record");

    // Following the link would return "elsewhere"; an empty result shows that the link itself was
    // turned down.
    EXPECT_EQ(held->readSmallFile("record", 64), std::nullopt);
    held->replaceFile("record", "ours");
    EXPECT_FALSE(fs::is_symlink(scratch.path() / "run" / "record"));
    // Had the write gone through the link, the target would now contain "ours".
    EXPECT_EQ(testsupport::readFile(scratch.path() / "target"), "elsewhere");
}

}  // namespace
}  // namespace platform
