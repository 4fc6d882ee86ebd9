// The real daemon binary started with standard descriptors closed, as a careless parent may
// start it: what it writes to stderr must not reach a socket that took descriptor 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "support/e2e_processes.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// quillwortd logging to stderr on the given port, with stdin and stderr closed and stdout on
// the given descriptor, and a runtime directory of its own. Killed when the object goes.
class DaemonWithClosedDescriptors {
public:
    DaemonWithClosedDescriptors(std::uint16_t port, int standardOutput) {
        std::string program = QUILLWORTD_PATH, logOption = "--log-stderr", portOption = "--port",
                    portNumber = std::to_string(port), runtimeOption = "--runtime-dir",
                    runtimeDirectory = runtimeDirectory_.path().string();
        char* const argv[] = {program.data(),
                              logOption.data(),
                              portOption.data(),
                              portNumber.data(),
                              runtimeOption.data(),
                              runtimeDirectory.data(),
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DaemonWithClosedDescriptors() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DaemonWithClosedDescriptors(const DaemonWithClosedDescriptors&) = delete;
    DaemonWithClosedDescriptors& operator=(const DaemonWithClosedDescriptors&) = delete;

    int pid() const { return pid_; }

private:
    testsupport::TempDir runtimeDirectory_;
    pid_t pid_ = -1;
};

std::string targetOf(const std::string& descriptorLink) {
    std::error_code error;
    return std::filesystem::read_symlink(descriptorLink, error).string();
}

TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullAndTheLogReachesNoClient) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const std::uint16_t port = testsupport::freeLoopbackPort();
    DaemonWithClosedDescriptors daemon(port, output[1]);
    ::close(output[1]);
    ASSERT_GT(daemon.pid(), 0);

    std::optional<std::string> reply;
    EXPECT_TRUE(testsupport::waitUntil(10s, [&] {
        reply = testsupport::exchange(port, "DISCONNECT\n", 5s);
        return reply.has_value() || !testsupport::processIsAlive(daemon.pid());
    }));
    EXPECT_EQ(reply, "OK\n");

    const std::string descriptors = "/proc/" + std::to_string(daemon.pid()) + "/fd/";
    EXPECT_EQ(targetOf(descriptors + "0"), "/dev/null");
    EXPECT_EQ(targetOf(descriptors + "2"), "/dev/null");
    // An open one is left as it was.
    EXPECT_EQ(targetOf(descriptors + "1"), targetOf("/proc/self/fd/" + std::to_string(output[0])));
    ::close(output[0]);
}

}  // namespace
