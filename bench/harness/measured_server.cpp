// A server the benchmarks measure (the service, or the bare C server beside it), as a child.
#include "harness/measured_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "harness/bench_environment.h"
#include "support/e2e_fake_openvpn.h"

// Runs a server as a child process: the constructor spawns it, waitUntilListening looks for its
// port in the kernel's socket table, and the destructor ends it. The two start functions build the
// command line and name the port to look for. That port is not passed to the service, so
// kServicePort has to match the one it opens. A failed spawn leaves pid_ at -1, which the wait and
// the destructor both check.
extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;

// Whether /proc/net/tcp lists a socket listening on 127.0.0.1:port.
bool loopbackPortListens(std::uint16_t port) {
    const std::string localAddress = fmt::format("0100007F:{:04X}", port);
    // The state code for listening; an accepted connection has the same local address but another
    // state.
    constexpr std::string_view kListen = "0A";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == localAddress && state == kListen) {
            return true;
        }
    }
    return false;
}

// True also means that the child has been reaped, so its pid must not be signalled or waited for
// again.
bool hasExited(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

MeasuredServer::MeasuredServer(const std::vector<std::string>& command, std::uint16_t port) : port_(port) {
    // The pointers lead into command's strings, which outlive the spawn call.
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    // What the servers print (the service's diagnostics for each reset idle client, say)
    // would only bury the benchmark's table.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) == 0) {
        pid_ = pid;
    }
    ::posix_spawn_file_actions_destroy(&actions);
}

MeasuredServer::~MeasuredServer() {
    // A kill with -1 would go to every process the benchmark may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!hasExited(pid_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

bool MeasuredServer::waitUntilListening() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // With no child the loop is skipped and the result is false.
    while (pid_ > 0 && !loopbackPortListens(port_)) {
        if (std::chrono::steady_clock::now() >= deadline || ::kill(pid_, 0) != 0) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return pid_ > 0;
}

std::unique_ptr<MeasuredServer> startService(const testsupport::FakeOpenvpnInstallation& install,
                                             const std::vector<std::string>& options) {
    std::vector<std::string> command = {fromEnvironment("QUILLWORT_BENCH_DAEMON", QUILLWORTD_PATH),
                                        "--install-dir", install.directory().string(), "--program-name",
                                        install.programName()};
    command.insert(command.end(), options.begin(), options.end());
    return std::make_unique<MeasuredServer>(command, kServicePort);
}

std::unique_ptr<MeasuredServer> startBaselineServer() {
    return std::make_unique<MeasuredServer>(
        std::vector<std::string>{QUILLWORT_BASELINE_SERVER_PATH, std::to_string(kBaselinePort)},
        kBaselinePort);
}

}  // namespace bench
