// Counts the system calls a running process makes, by attaching perf trace to it.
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

// perf trace's summary (-s): per thread, a table of "syscall calls errors total min avg max
// stddev" rows. The calls of every thread are added up, and their sum is kept as "total".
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
        if (words.size() == 8 && std::isalpha(static_cast<unsigned char>(words[0][0])) != 0 &&
            std::isdigit(static_cast<unsigned char>(words[1][0])) != 0) {
            const std::size_t count = std::stoul(words[1]);
            calls[words[0]] += count;
            calls["total"] += count;
        }
    }
    return calls;
}

}  // namespace

SystemCallCount::SystemCallCount(int pid) {
    const std::string summary = (directory_ / "summary").string();
    const std::string messages = (directory_ / "messages").string();
    std::vector<std::string> command = {"perf", "trace", "-s", "-o", summary, "-p", std::to_string(pid)};
    std::vector<char*> arguments;
    for (std::string& argument : command) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t tracer = -1;
    const int spawned = ::posix_spawnp(&tracer, "perf", &actions, nullptr, arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        problem_ = "perf cannot be started (Debian package linux-perf)";
        return;
    }
    tracerPid_ = tracer;
    // perf says nothing once it traces: it is given a second to set up, and must still run.
    std::this_thread::sleep_for(1s);
    if (::waitpid(tracerPid_, nullptr, WNOHANG) == tracerPid_) {
        tracerPid_ = -1;
        problem_ = "perf trace ended: " + testsupport::readFile(messages);
    }
}

SystemCallCount::~SystemCallCount() {
    finish();
}

std::map<std::string, std::size_t> SystemCallCount::finish() {
    if (tracerPid_ <= 0) {
        return {};
    }
    ::kill(tracerPid_, SIGINT);
    ::waitpid(tracerPid_, nullptr, 0);
    tracerPid_ = -1;
    return readSummary(directory_ / "summary");
}

}  // namespace bench
