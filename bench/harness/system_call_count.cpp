// Counts the system calls a running process makes, by attaching strace to it.
#include "harness/system_call_count.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;

// strace's table (-c): "% time seconds usecs/call calls [errors] syscall" rows, a rule, and
// a last row named "total".
std::map<std::string, std::size_t> readSummary(const std::filesystem::path& file) {
    std::map<std::string, std::size_t> calls;
    std::ifstream summary(file);
    std::string line;
    while (std::getline(summary, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.size() >= 5 && std::isdigit(static_cast<unsigned char>(words[0][0])) != 0) {
            calls[words.back()] += std::stoul(words[3]);
        }
    }
    return calls;
}

}  // namespace

SystemCallCount::SystemCallCount(int pid) {
    const std::string summary = (directory_ / "summary").string();
    const std::string messages = (directory_ / "messages").string();
    std::vector<std::string> command = {"strace", "-c", "-f", "-o", summary, "-p", std::to_string(pid)};
    std::vector<char*> arguments;
    for (std::string& argument : command) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t strace = -1;
    const int spawned = ::posix_spawnp(&strace, "strace", &actions, nullptr, arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        problem_ = "strace cannot be started (Debian package strace)";
        return;
    }
    stracePid_ = strace;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testsupport::readFile(messages).find("attached") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            problem_ = "strace did not attach: " + testsupport::readFile(messages);
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

SystemCallCount::~SystemCallCount() {
    finish();
}

std::map<std::string, std::size_t> SystemCallCount::finish() {
    if (stracePid_ <= 0) {
        return {};
    }
    ::kill(stracePid_, SIGINT);
    ::waitpid(stracePid_, nullptr, 0);
    stracePid_ = -1;
    return readSummary(directory_ / "summary");
}

}  // namespace bench
