// Unique program names, the helper tools and settings of their own for tunnel tests.
#include "support/tunnel_environment.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"
#include "platform/run_loop.h"
#include "support/e2e_processes.h"
#include "tunnel/random_text.h"

namespace testsupport {

// Gives a tunnel test a random program name, a directory and settings of its own, and real
// processes to act on. Processes are either launched helpers or a fork that switches to another
// user; each object owns its child and kills and reaps it on destruction. What a process is doing
// is learnt by polling /proc or waitpid against a steady-clock deadline. The last two functions
// differ in who acts meanwhile: waitUntilZombie only looks, while runLoopUntilGone drives the main
// run loop so that handlers there get their turn.
std::string uniqueProgramName() {
    return "qwt-" + tunnel::randomAlphanumericStringWithLength(8);
}

std::filesystem::path toolPath(const std::string& tool) {
    return std::filesystem::path(QUILLWORT_TOOLS_DIR) / tool;
}

void installTool(const std::string& tool, const std::filesystem::path& destination) {
    std::filesystem::copy_file(toolPath(tool), destination);
}

TunnelSettings::TunnelSettings() {
    settings_.programName = uniqueProgramName();
    settings_.installDirectory = directory_.path().string();
    settings_.runtimeDirectory = directory_.path().string();
    settings_.managementSocket = (directory_.path() / "management").string();
    settings_.oldInstanceExitLimit = std::chrono::milliseconds(100);
    // An empty text means the directory is held. A refusal must throw, because runtimeDirectory()
    // dereferences the optional without checking it.
    const std::string refusal = platform::RuntimeDirectory::hold(
        settings_.runtimeDirectory, {::geteuid(), ::getegid()}, runtimeDirectory_);
    if (!refusal.empty()) {
        throw std::runtime_error("cannot hold the runtime directory: " + refusal);
    }
}

std::filesystem::path TunnelSettings::programPath() const {
    return directory_.path() / settings_.programName;
}

HelperProcess::HelperProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) {
    auto launch = platform::launchChildProcess(program.string(), arguments, program.parent_path().string());
    if (!launch.child) {
        throw std::runtime_error("cannot start " + program.string() + ": " + launch.failure);
    }
    pid_ = launch.child->processId;
}

HelperProcess::~HelperProcess() {
    // An unreaped child keeps its process id reserved. Once it is reaped, the id may pass to an
    // unrelated process, which a second kill would hit.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool HelperProcess::waitUntilKilled(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        // WNOHANG yields 0 while the child still runs, so only its own id counts as reaped. The
        // try precedes the deadline test, so even a limit of zero polls once.
        reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        if (reaped_ || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that exited by itself, or died of another signal, gives false although it has been
    // reaped. Later calls answer from the stored status.
    return reaped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

namespace {

// /proc/PID/stat's command name and state, and /proc/PID/status's real user id.
struct SeenProcess {
    std::string commandName;
    char state = '?';
    long realUserId = -1;
};

SeenProcess seenProcess(std::int32_t pid) {
    SeenProcess seen;
    // For a process that has gone, neither file opens and the defaults '?' and -1 remain.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name may itself hold spaces and parentheses, so it reaches from the first '(' to the
    // last ')'. In "7 (a) b) S 1" these are at 2 and 7: the name is "a) b" and the state, two
    // places on, is 'S'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close + 2 < line.size()) {
        seen.commandName = line.substr(open + 1, close - open - 1);
        seen.state = line[close + 2];
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The real id is the first of several numbers on the line; stol skips the leading tab
            // and stops after it.
            seen.realUserId = std::stol(line.substr(4));
        }
    }
    return seen;
}

}  // namespace

OtherUsersProcess::OtherUsersProcess(const std::string& commandName) {
    if (::geteuid() != 0) {
        return;
    }
    pid_ = ::fork();
    // The child drops its groups before its user id, since after setuid it would lack the
    // privilege to change them.
    if (pid_ == 0) {
        // Only system calls between fork and the end of the child.
        if (::setgroups(0, nullptr) == 0 && ::setgid(kUserId) == 0 && ::setuid(kUserId) == 0 &&
            ::prctl(PR_SET_NAME, commandName.c_str()) == 0) {
            for (;;) {
                ::pause();
            }
        }
        ::_exit(1);
    }
    // Right after the fork the child still has the parent's name and user id, so both must have
    // changed. The kernel keeps 15 characters of a name, hence the shortened comparison. If the
    // child gives up, started_ is false but pid_ stays positive, so the destructor still reaps it.
    started_ = pid_ > 0 && waitUntil(std::chrono::seconds(5), [&] {
                   const SeenProcess seen = seenProcess(pid_);
                   return seen.commandName == commandName.substr(0, 15) &&
                          seen.realUserId == static_cast<long>(kUserId);
               });
}

OtherUsersProcess::~OtherUsersProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool OtherUsersProcess::isRunning() const {
    if (pid_ <= 0) {
        return false;
    }
    const char state = seenProcess(pid_).state;
    // A killed child stays a zombie until the destructor reaps it, so having a /proc entry does
    // not prove that it runs.
    return state != '?' && state != 'Z' && state != 'X';
}

bool waitUntilZombie(std::int32_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool runLoopUntilGone(std::int32_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto& loop = platform::mainRunLoop();
    // A zombie keeps its /proc entry, so the loop ends only after the process has been reaped.
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A run loop that ran out of work stays stopped and would return at once without running
        // handlers, until restarted. The 50 ms slice bounds the wait between two looks at /proc.
        loop.restart();
        loop.run_one_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace testsupport
