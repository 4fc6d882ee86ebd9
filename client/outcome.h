// What the client tells its user, and its exit status, for each way a request can end.
#pragma once

#include "control/replies.h"
#include "control/request_lines.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace client {

// The client's exit status for each kind of outcome.
enum ExitStatus : int {
    kDone = 0,
    kTunnelFailed = 1,
    kUsage = 2,              // wrong command line, or no password could be read
    kRefused = 3,            // user name, password or head refused (here or by the service)
    kInstallation = 4,       // installation directory or OpenVPN program missing
    kOpenvpnProcess = 5,     // an old OpenVPN would not end, or the new one did not stay up
    kUnreachable = 6,        // nothing answers on the control port
    kNoReply = 7,            // closed without a reply, or none within the timeout
    kNotUnderstood = 8,      // the service did not understand, or its reply is not understood
};

struct Outcome {
    int exitStatus;
    std::string sentence;  // one line, without its newline
};

enum class RequestKind { connect, disconnect, status };

// Where the service looks for OpenVPN, for the messages.
struct Installation {
    std::string directory;
    std::string programName;
    std::string configurationName;
};

Outcome outcomeOfReply(RequestKind request, const control::Reply& reply, const Installation& installation);
Outcome outcomeOfRefusal(const control::ConnectRefusal& refusal);
Outcome unreachable(std::uint16_t port, const std::string& reason);
Outcome closedWithoutReply();
Outcome noReplyWithin(std::chrono::milliseconds timeout);

}  // namespace client
