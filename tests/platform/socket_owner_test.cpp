// Finding a socket in a process's descriptor table, and a process's children.
#include "platform/socket_owner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/forked_user.h"

namespace {

// Forks a child that holds a socket of its own, then checks that the search finds the socket's
// inode in the child's descriptor table and not in this process's. The inode number ties the two
// sides together: the child reads it with fstat and sends it up one pipe, then keeps the socket
// open until the parent closes the other pipe. A value of 0 stands for no inode, both when fstat
// fails and when the child's number does not arrive whole.
std::uint64_t inodeOf(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? status.st_ino : 0;
}

// A child process that opens a socket of its own and holds it until the object goes.
class SocketHoldingChild {
public:
    // If a pipe or the fork fails, pid_ stays at or becomes -1 and inode_ is 0, so a test has to
    // check both before it searches.
    SocketHoldingChild() {
        int inodePipe[2];
        int holdPipe[2];
        if (::pipe2(inodePipe, O_CLOEXEC) != 0 || ::pipe2(holdPipe, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(inodePipe[0]);
            ::close(holdPipe[1]);
            // Opened after the fork, so the parent has no descriptor for it; a socket made earlier
            // would be in both tables.
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::uint64_t inode = inodeOf(socket);
            char byte = 0;
            if (testsupport::writeAll(inodePipe[1], reinterpret_cast<const char*>(&inode), sizeof inode)) {
                [[maybe_unused]] const ssize_t ignored =
                    ::read(holdPipe[0], &byte, 1);  // until the parent closes
            }
            ::_exit(0);
        }
        ::close(inodePipe[1]);
        ::close(holdPipe[0]);
        release_ = holdPipe[1];
        // The parent has closed its own write end, so a child that dies early makes this read
        // return 0 instead of blocking.
        if (::read(inodePipe[0], &inode_, sizeof inode_) != static_cast<ssize_t>(sizeof inode_)) {
            inode_ = 0;
        }
        ::close(inodePipe[0]);
    }
    ~SocketHoldingChild() { reap(); }

    // The pipe is closed before the wait, because the child exits only once its read ends; waiting
    // first would block for good.
    void reap() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::uint64_t inode() const { return inode_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::uint64_t inode_ = 0;
};

TEST(SocketOwnerTest, FindsASocketInTheProcessHoldingItOnly) {
    SocketHoldingChild child;
    ASSERT_GT(child.pid(), 0);
    ASSERT_NE(child.inode(), 0u);

    const platform::SocketSearch inChild = platform::findSocketInProcess(child.pid(), child.inode());
    EXPECT_TRUE(inChild.found);
    EXPECT_EQ(inChild.error, 0);
    // Not finding the socket in a readable table is no error: found is false while error stays 0.
    const platform::SocketSearch inParent = platform::findSocketInProcess(::getpid(), child.inode());
    EXPECT_FALSE(inParent.found);
    EXPECT_EQ(inParent.error, 0);
    EXPECT_THAT(platform::childProcessIds(::getpid()), testing::Contains(child.pid()));

    const pid_t gone = child.pid();
    child.reap();
    EXPECT_EQ(platform::findSocketInProcess(gone, child.inode()).error, ENOENT);
    EXPECT_THAT(platform::childProcessIds(::getpid()), testing::Not(testing::Contains(gone)));
}

// A reader that may not examine the process (another user's, or one outside its Landlock
// confinement) learns nothing, and is told so.
TEST(SocketOwnerTest, ATableTheReaderMayNotExamineIsAnError) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    const std::uint64_t inode = inodeOf(socket);
    if (::geteuid() != 0) {
        // This process's table is readable; init's, root's, is not.
        EXPECT_NE(platform::findSocketInProcess(1, inode).error, 0);
        ::close(socket);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!testsupport::becomeUser(65534, 65534)) {
            ::_exit(2);
        }
        // Exit status 0 means refused with EACCES, 1 any other outcome, and 2 that the child could
        // not change its user.
        const platform::SocketSearch search = platform::findSocketInProcess(parent, inode);
        ::_exit(!search.found && search.error == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ::close(socket);
}

TEST(SocketOwnerTest, OnlyTheExactSocketLinkNamesTheInode) {
    EXPECT_TRUE(platform::linkNamesSocket("socket:[4242]", 4242));
    // Near misses: a longer and a shorter number, other kinds of link, a missing bracket, and text
    // after the bracket.
    for (const char* other : {"socket:[42420]", "socket:[424]", "pipe:[4242]", "socket:[4242", "",
                              "/dev/null", "anon_inode:[4242]", "socket:[4242] (deleted)"}) {
        EXPECT_FALSE(platform::linkNamesSocket(other, 4242)) << other;
    }
}

}  // namespace
