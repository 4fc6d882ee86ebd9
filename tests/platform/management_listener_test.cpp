// The private management socket: only the launched process, running as this user, is taken.
#include "platform/management_listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/captured_log.h"
#include "support/forked_user.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Connects to the socket at the path; -1 when that fails.
int connectTo(const std::string& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A forked child that connects (as the given user, when one is given) and waits until the
// listener's side closes; its exit status tells whether the connection was closed on it.
pid_t connectFromChild(const std::string& path, std::optional<uid_t> user = std::nullopt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (user && !testsupport::becomeUser(*user, *user)) {
            ::_exit(3);
        }
        const int descriptor = connectTo(path);
        if (descriptor < 0) {
            ::_exit(2);
        }
        char byte = 0;
        ::_exit(::read(descriptor, &byte, 1) == 0 ? 0 : 1);  // 0: closed by the listener
    }
    return child;
}

bool hasExited(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

int exitStatusOf(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ManagementListenerTest : public testing::Test {
protected:
    std::string path() const { return (directory_ / "management").string(); }

    std::shared_ptr<ManagementListener> open() {
        std::string problem;
        auto listener = ManagementListener::open(path(), problem, log_);
        EXPECT_TRUE(listener) << problem;
        return listener;
    }

    testsupport::TempDir directory_;
    testsupport::CapturedLog log_;
};

// Strangers' connections are closed and the wait goes on; the tunnel's own is handed over,
// after which nothing listens at the path any more.
TEST_F(ManagementListenerTest, TakesOnlyTheLaunchedProcessRunningAsThisUser) {
    const auto listener = open();
    std::shared_ptr<ManagementSocket> accepted;
    listener->acceptFrom(::getpid(), [&](std::shared_ptr<ManagementSocket> socket) { accepted = socket; });

    for (const pid_t stranger : {connectFromChild(path()), connectFromChild(path())}) {
        ASSERT_TRUE(testsupport::runLoopUntil([&] { return hasExited(stranger); }, 5s));
        EXPECT_EQ(exitStatusOf(stranger), 0) << "a stranger's connection was not closed";
    }
    if (::geteuid() == 0) {
        // Another user: kept out by the socket's mode, or else closed by the listener.
        const pid_t other = connectFromChild(path(), 65534);
        ASSERT_TRUE(testsupport::runLoopUntil([&] { return hasExited(other); }, 5s));
        const int status = exitStatusOf(other);
        EXPECT_TRUE(status == 0 || status == 2) << status;
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(log_.lines().size(), 1u) << "each refusal logged: " << log_.joined();
    EXPECT_TRUE(log_.contains("management connection refused")) << log_.joined();

    const int own = connectTo(path());
    ASSERT_GE(own, 0);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return accepted != nullptr; }, 5s));
    EXPECT_EQ(accepted->peerUserIds(), std::vector<std::uint32_t>{::geteuid()});
    EXPECT_FALSE(std::filesystem::exists(path())) << "the path outlived the accept";
    EXPECT_EQ(connectTo(path()), -1);
    ::close(own);
}

TEST_F(ManagementListenerTest, ReplacesAStaleSocketButNothingElse) {
    { const auto stale = open(); }  // closing removes the path ...
    EXPECT_FALSE(std::filesystem::exists(path()));
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // ... a crash leaves it
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path().copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    EXPECT_TRUE(open());

    std::ofstream(path() + "-file") << "not a socket";
    std::string problem;
    EXPECT_FALSE(ManagementListener::open(path() + "-file", problem, log_));
    EXPECT_NE(problem.find("is not a socket"), std::string::npos) << problem;
    EXPECT_TRUE(std::filesystem::exists(path() + "-file"));
}

TEST_F(ManagementListenerTest, RefusesAPathASocketAddressWouldCutShort) {
    std::string problem;
    const std::string longPath = "/" + std::string(ManagementListener::longestPath(), 'm');
    EXPECT_FALSE(ManagementListener::open(longPath, problem, log_));
    EXPECT_NE(problem.find("107"), std::string::npos) << problem;
}

}  // namespace
}  // namespace platform
