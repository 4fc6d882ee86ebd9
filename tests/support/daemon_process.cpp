// Starts the real daemon binary for a test (optionally through a launcher) and collects its stderr.
#include "support/daemon_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "support/e2e_processes.h"

// Runs the daemon as a child process and lets a test follow it through its stderr. The constructor
// puts the command line together, spawns it and starts a thread that appends whatever arrives on
// the pipe to a buffer guarded by a mutex. The waiting methods poll copies of that buffer or the
// child's state. The exit status is stored when the child is reaped, and the destructor relies on
// it to tell whether there is still a process to kill. That status has no lock, so the methods
// that wait for the exit belong on one thread.
extern char** environ;

namespace testsupport {

DaemonProcess::DaemonProcess(std::vector<std::string> options, bool pickFreePort, std::string program,
                             std::vector<std::string> launcher) {
    // The launcher's words come first, so argv[0] is the launcher when there is one and the daemon
    // otherwise. posix_spawn does not search PATH, so that word has to be a path.
    std::vector<std::string> arguments = std::move(launcher);
    arguments.insert(arguments.end(), {std::move(program), "--log-stderr"});
    if (pickFreePort) {
        arguments.insert(arguments.end(), {"--port", "0"});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Only the exact word "--runtime-dir" among the options keeps the temporary directory from
    // being made.
    if (std::find(options.begin(), options.end(), "--runtime-dir") == options.end()) {
        runtimeDirectory_ = std::make_unique<TempDir>();
        arguments.insert(arguments.end(), {"--runtime-dir", runtimeDirectory_->path().string()});
    }
    std::vector<char*> argv;
    // The pointers are taken once the list is complete, as adding to it could move the strings.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    // Started last, so a constructor that throws earlier leaves no running thread behind.
    reader_ = std::thread([this, descriptor = pipeEnds[0]] { collectOutput(descriptor); });
}

DaemonProcess::~DaemonProcess() {
    // A process id that has been reaped may already belong to another process, so the signal is
    // sent only while no status is stored.
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A std::thread destroyed while joinable ends the program. The join returns once the last
    // holder of the pipe's write end is gone, which is why the kill comes first.
    if (reader_.joinable()) {
        reader_.join();
    }
}

void DaemonProcess::collectOutput(int descriptor) {
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count <= 0) {
            break;
        }
        // The lock is taken after the read, so output() never has to wait for the daemon to write
        // something.
        std::lock_guard lock(mutex_);
        output_.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    outputEnded_ = true;
}

bool DaemonProcess::waitUntilListening(std::chrono::milliseconds timeout) {
    static const std::string kListening = "Socket listening on port ";
    std::size_t found = std::string::npos;
    std::string text;
    // The lambda keeps the text it searched, so that found is a position in that same copy after
    // the wait. The daemon's exit ends the wait early.
    waitUntil(timeout, [&] {
        text = output();
        found = text.find(kListening);
        return found != std::string::npos || waitForExit(std::chrono::milliseconds(0));
    });
    if (found == std::string::npos) {
        return false;
    }
    // stoi stops at the first character that is no digit: "Socket listening on port 40123"
    // followed by a newline gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(text.substr(found + kListening.size())));
    return true;
}

std::string DaemonProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool DaemonProcess::waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] { return output().find(fragment) != std::string::npos; });
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds timeout) {
    waitUntil(timeout, [&] {
        // A child can be reaped only once, so later calls answer from the stored status. A timeout
        // of zero still makes one check.
        if (exitStatus_) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exitStatus_.has_value();
    });
    if (exitStatus_) {
        // The reader may still be taking in the last bytes.
        waitUntil(std::chrono::seconds(10), [this] { return outputEnded_.load(); });
    }
    return exitStatus_;
}

}  // namespace testsupport
