// Starting the quillwort client with pipes or a pseudo-terminal and collecting what it writes.
#include "support/client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

// Starts the client in two ways and hands back its exit status with everything it wrote. Both ways
// build the argument vector through the same two helpers. On pipes, the whole input is written and
// closed first, then both outputs are drained side by side, and only then is the client waited
// for. On a pseudo-terminal, one reading helper runs twice against a single deadline: first until
// the prompt shows, then until the client closes the terminal.
extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> clientCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{QUILLWORT_CLIENT_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The result points into the strings' own buffers, so command has to outlive it and stay unchanged
// while it is in use. The closing null pointer is how exec and posix_spawn find the end.
std::vector<char*> argumentVector(std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Collects until end of file, which on a pipe comes only once every copy of the write end is
// closed. An interrupted read is tried again; another error ends the text like an end of file
// does.
std::string readAll(int descriptor) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

// Folds both ways of ending into one number as a shell does: exit(3) gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int ends[2];
        // Close-on-exec keeps the client from inheriting the test's ends. If it held a copy of its
        // own input's write end, it would never see that input end. The copies made by dup2 for
        // descriptors 0 to 2 don't carry the flag.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
};

// Reads what the terminal shows until `done` holds, the client has closed the terminal,
// or the deadline passes.
void readTerminal(int master, std::string& screen, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& done) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{master, POLLIN, 0};
        // The remaining time is checked before the call because poll takes a negative timeout as
        // "wait for ever".
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return;
        }
        char chunk[1024];
        const ssize_t count = ::read(master, chunk, sizeof chunk);
        if (count <= 0) {  // EIO once the client's side is closed
            return;
        }
        screen.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace

ClientRun runClient(const std::vector<std::string>& arguments, const std::string& standardInput,
                    const std::function<void(int pid)>& whileWaiting) {
    std::vector<std::string> command = clientCommand(arguments);
    std::vector<char*> argv = argumentVector(command);
    Pipe input;
    Pipe output;
    Pipe error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.readEnd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.writeEnd, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The client has its own copies by now. While the test kept the write ends open, readAll would
    // never reach the end of either output.
    for (const int end : {input.readEnd, output.writeEnd, error.writeEnd}) {
        ::close(end);
    }
    if (failed != 0) {
        throw std::runtime_error("cannot start the client");
    }
    // Like a shell's pipe: a client that reads less than all of it must not stop the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::string_view left = standardInput;
    // A pipe may take only part of the text at once, so what was written is cut off the front
    // until nothing is left or a write fails.
    while (!left.empty()) {
        const ssize_t written = ::write(input.writeEnd, left.data(), left.size());
        if (written <= 0) {
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(input.writeEnd);
    // The client has not been waited for yet, so its process id still belongs to it here even if
    // it has already ended.
    if (whileWaiting) {
        whileWaiting(pid);
    }
    ClientRun run;
    // The two outputs are read at the same time: a client that fills one pipe blocks until it is
    // read, and would never finish while the test waited on the other one.
    std::thread errorReader([&] { run.standardError = readAll(error.readEnd); });
    run.standardOutput = readAll(output.readEnd);
    // The thread writes into run, so it must be done before run is used or returned.
    errorReader.join();
    ::close(output.readEnd);
    ::close(error.readEnd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = exitStatusOf(status);
    return run;
}

TerminalRun runClientOnTerminal(const std::vector<std::string>& arguments, const std::string& prompt,
                                const std::string& typed, std::chrono::milliseconds timeout) {
    // Built before the fork, so that the child has nothing to do but execv, or _exit with 127, the
    // shell's status for a command that cannot be run.
    std::vector<std::string> command = clientCommand(arguments);
    std::vector<char*> argv = argumentVector(command);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // One deadline covers both readings: with a timeout of 5 s and a prompt after 2 s, 3 s are
    // left for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    TerminalRun run;
    readTerminal(master, run.screen, deadline, [&] { return run.screen.find(prompt) != std::string::npos; });
    run.promptSeen = run.screen.find(prompt) != std::string::npos;
    // Nothing is typed unless the prompt has shown.
    if (run.promptSeen) {
        if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
            throw std::runtime_error("writing to the terminal failed");
        }
        // A condition that never holds leaves only the closed terminal or the deadline to end the
        // reading.
        readTerminal(master, run.screen, deadline, [] { return false; });
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.status = exitStatusOf(status);
    return run;
}

std::string argumentsAndEnvironmentOf(int pid) {
    const std::filesystem::path process = std::filesystem::path("/proc") / std::to_string(pid);
    return readFile(process / "cmdline") + readFile(process / "environ");
}

}  // namespace testsupport
