// The command line of the quillwort client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {

enum class Command { connect, disconnect, status, help, version };

struct ClientOptions {
    Command command = Command::help;
    std::optional<std::string> user;
    std::string head;
    std::optional<std::string> passwordFile;
    std::uint16_t port;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    std::string installDirectory;  // only for the messages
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
