// The command line of the quillwort client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {

enum class Command { connect, disconnect, status, help, version };

// How status shows what the service tells.
enum class StatusForm { sentence, lines, json };

struct ClientOptions {
    Command command = Command::help;
    std::optional<std::string> user;
    std::string head;
    std::optional<std::string> passwordFile;
    std::uint16_t port;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // The user the service runs as: the control port is trusted only when it or root holds it.
    std::string serviceUser = "quillwort";
    StatusForm statusForm = StatusForm::sentence;
    // After an interrupted connect, the longest wait for the reply to the DISCONNECT sent.
    std::chrono::milliseconds cancelReplyWait = std::chrono::seconds(10);
    // The longest wait for DETAIL when it is asked only to explain another reply.
    std::chrono::milliseconds detailWait = std::chrono::seconds(5);
};

struct ParsedCommandLine {
    std::optional<ClientOptions> options;  // none when the command line is wrong
    std::string error;
};

// The arguments after the program name. With no command, or --help, the command is help.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();
std::string versionText();

}  // namespace client
