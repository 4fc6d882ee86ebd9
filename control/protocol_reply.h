// The control protocol's reply lines, as the service writes them and a client reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace control {

enum class ReplyCode {
    ok,                  // "OK", or "OK,WORD" for STATUS
    tunnelFailed,        // "ERROR,VPN_FAIL_WITH_REASON:[WORD]"
    cmdlineRejected,     // "ERROR,VPN_CMDLINE_REJECTED"
    credentialsRejected, // "ERROR,VPN_CREDENTIALS_REJECTED"
    directoryMissing,    // "ERROR,VPN_DIRECTORY_NOT_EXIST"
    programMissing,      // "ERROR,VPN_PROGRAM_NOT_EXIST"
    oldInstanceRunning,  // "ERROR,VPN_OLD_INSTANCE_RUNNING"
    instanceNotRunning,  // "ERROR,VPN_INSTANCE_NOT_RUNNING"
    unknownCommand,      // "ERROR,UNKNOWN_COMMAND"
    unrecognised,        // any other line
};

struct Reply {
    ReplyCode code;
    // The state word of "OK,WORD" and of the failure reply; the whole line (without its
    // newline) when unrecognised; empty otherwise.
    std::string detail;
};

// Reads one reply line, with or without its newline.
Reply parseReply(std::string_view line);

// The reply to STATUS: "OK,WORD\n" with the connection's last state word, "OK,NONE\n"
// when there is no connection.
std::string statusReplyLine(const std::optional<std::string>& stateWord);

}  // namespace control
