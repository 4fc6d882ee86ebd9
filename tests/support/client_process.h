// Runs the quillwort client binary for a test: on pipes, or on a pseudo-terminal.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ClientRun {
    int status = -1;  // exit status, or 128 + signal
    std::string standardOutput;
    std::string standardError;
};

// Runs the client with these arguments (after the program name), standardInput written
// to its standard input and then closed. whileWaiting, when given, is called with the
// client's process id once its input is closed, before its end is awaited.
ClientRun runClient(const std::vector<std::string>& arguments, const std::string& standardInput,
                    const std::function<void(int pid)>& whileWaiting = {});

struct TerminalRun {
    int status = -1;
    bool promptSeen = false;
    std::string screen;  // everything the client wrote to the terminal
};

// Runs the client on a new pseudo-terminal (its standard input, output and error), waits
// for `prompt` to show, then types `typed` and reads the terminal until the client ends.
TerminalRun runClientOnTerminal(const std::vector<std::string>& arguments, const std::string& prompt,
                                const std::string& typed, std::chrono::milliseconds timeout);

// A live process's argument vector and environment, each entry ended by a zero byte.
std::string argumentsAndEnvironmentOf(int pid);

}  // namespace testsupport
