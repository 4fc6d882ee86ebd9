// Process-table helpers for end-to-end tests: waits, processes by name, liveness, wake-ups.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Polls done() every few milliseconds until it holds or the timeout has passed.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Live processes (zombies excluded) whose command name, as the process table shows it, is `name`.
std::vector<int> processIdsNamed(const std::string& name);
bool processIsAlive(int pid);
// How often the process has gone to sleep and woken again (voluntary context switches,
// /proc/PID/status); a process that nothing wakes keeps the same count.
long wakeUpsOf(int pid);
// Whether, within `timeout`, the process sleeps for a whole stretch of `quiet` without
// being woken once (a timer that fires more often than that never lets it).
bool sleepsUndisturbed(int pid, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
std::optional<std::filesystem::path> workingDirectoryOf(int pid);

// Kills (SIGKILL) every live process called `name` that runs in `directory`.
void killProcessesNamedIn(const std::string& name, const std::filesystem::path& directory);

struct CommandResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};

// Runs a program to its end in `directory`; the first element of `arguments` is its path.
CommandResult runCommand(const std::vector<std::string>& arguments, const std::filesystem::path& directory);

// A program started in the background with its output going to a file; stopped with
// SIGTERM (then SIGKILL) when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                      const std::filesystem::path& outputFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return pid_; }
    bool hasExited();

private:
    int pid_ = -1;
    bool exited_ = false;
};

}  // namespace testsupport
