// Finding, watching and killing processes by name through /proc, for end-to-end tests.
#include "support/e2e_processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

// Observes processes through /proc and starts commands for tests. Lookups by name, state, working
// directory and wake-up count read /proc afresh each time, since a process can vanish between two
// looks. Commands go through one spawning helper, which sets their directory and sends both
// outputs to a file; the caller then either waits for the end or keeps an object that stops the
// process when it goes. Waiting with a time limit is done by one polling function that other
// support code uses as well.
extern char** environ;

namespace testsupport {

namespace {

std::string firstLineOf(const std::filesystem::path& file) {
    const std::string text = readFile(file);
    return text.substr(0, text.find('\n'));
}

// The state letter of /proc/PID/stat: the first character after the ") " that ends the
// command name (which may itself hold blanks and parentheses).
char processStateOf(int pid) {
    const std::string stat = readFile(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    // Searching from the back copes with names that hold parentheses: in "7 (a) b) S 1" the last
    // ") " is the one before S. The fields after the state are numbers, so none can match later.
    const auto end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

int spawnIn(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
            const std::filesystem::path& outputFile) {
    // posix_spawn has no portable "change directory" action; a short shell line does it.
    std::vector<std::string> shellLine{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", directory.string()};
    shellLine.insert(shellLine.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : shellLine) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The file is opened before the shell changes directory, so a relative outputFile is meant
    // from the caller's directory.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of standard output. Sharing one open file lets both streams append
    // to each other instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Reports only a shell that could not be started. A command that does not exist shows up later
    // as the shell's exit status 127.
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
    return pid;
}

int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so a timeout of zero still tests once, and a
    // condition that comes true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<int> processIdsNamed(const std::string& name) {
    std::vector<int> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string file = entry.path().filename().string();
        // Only the entries of /proc made of digits alone are processes; the check also keeps stoi
        // from throwing on names such as "self".
        if (file.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int pid = std::stoi(file);
        if (firstLineOf(entry.path() / "comm") == name && processIsAlive(pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

bool processIsAlive(int pid) {
    const char state = processStateOf(pid);
    // Z is a process that has ended but not been reaped, X a dead one, and '?' stands for a state
    // that could not be read.
    return state != '?' && state != 'Z' && state != 'X';
}

long wakeUpsOf(int pid) {
    // The newline in front keeps the search from stopping inside "nonvoluntary_ctxt_switches:".
    static const std::string field = "\nvoluntary_ctxt_switches:";
    const std::string status = readFile(std::filesystem::path("/proc") / std::to_string(pid) / "status");
    const auto start = status.find(field);
    return start == std::string::npos ? -1 : std::stol(status.substr(start + field.size()));
}

// Each change of the count starts the quiet span again: with quiet at 200 ms and a wake-up seen at
// 150 ms, the answer can be true at 350 ms at the earliest. A timeout shorter than quiet therefore
// cannot succeed.
bool sleepsUndisturbed(int pid, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    long wakeUps = wakeUpsOf(pid);
    auto lastWakeUp = std::chrono::steady_clock::now();
    return waitUntil(timeout, [&] {
        const long now = wakeUpsOf(pid);
        if (now != wakeUps) {
            wakeUps = now;
            lastWakeUp = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - lastWakeUp >= quiet;
    });
}

std::optional<std::filesystem::path> workingDirectoryOf(int pid) {
    std::error_code error;
    auto directory =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "cwd", error);
    return error ? std::nullopt : std::optional(directory);
}

void killProcessesNamedIn(const std::string& name, const std::filesystem::path& directory) {
    for (const int pid : processIdsNamed(name)) {
        // The cwd link holds a path with its symbolic links resolved, so the directory is resolved
        // too before comparing. A process whose link cannot be read gives no path and never
        // matches.
        if (workingDirectoryOf(pid) == std::filesystem::weakly_canonical(directory)) {
            ::kill(pid, SIGKILL);
        }
    }
}

CommandResult runCommand(const std::vector<std::string>& arguments, const std::filesystem::path& directory) {
    // Output goes to a file, so a command that writes a lot cannot block on a full pipe while it
    // is being waited for. The directory lives until the result has been read.
    TempDir scratch;
    const auto outputFile = scratch / "output";
    const int pid = spawnIn(arguments, directory, outputFile);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {exitStatusOf(status), readFile(outputFile)};
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& directory,
                                     const std::filesystem::path& outputFile)
    : pid_(spawnIn(arguments, directory, outputFile)) {}

BackgroundProcess::~BackgroundProcess() {
    if (hasExited()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the process three seconds to end in its own way before SIGKILL, which it
    // cannot catch.
    if (!waitUntil(std::chrono::seconds(3), [this] { return hasExited(); })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundProcess::hasExited() {
    // Once waitpid has reaped the process, its id may be given to another, so the result is
    // remembered and neither asked for again nor signalled.
    if (!exited_) {
        exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    }
    return exited_;
}

}  // namespace testsupport
