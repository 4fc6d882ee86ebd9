// Every reply line the service sends to a control client, and the error codes they carry.
#include "control/replies.h"

#include <cstdlib>

namespace control {

std::string_view errorCodeText(ErrorCode code) {
    switch (code) {
    case ErrorCode::unknownCommand:
        return "UNKNOWN_COMMAND";
    case ErrorCode::directoryNotExist:
        return "VPN_DIRECTORY_NOT_EXIST";
    case ErrorCode::programNotExist:
        return "VPN_PROGRAM_NOT_EXIST";
    case ErrorCode::oldInstanceRunning:
        return "VPN_OLD_INSTANCE_RUNNING";
    case ErrorCode::instanceNotRunning:
        return "VPN_INSTANCE_NOT_RUNNING";
    case ErrorCode::cmdlineRejected:
        return "VPN_CMDLINE_REJECTED";
    case ErrorCode::credentialsRejected:
        return "VPN_CREDENTIALS_REJECTED";
    }
    std::abort();
}

std::string okReply() { return "OK\n"; }

std::string errorReply(ErrorCode code) {
    std::string reply = "ERROR,";
    reply += errorCodeText(code);
    reply += '\n';
    return reply;
}

std::string failureReply(std::string_view lastState) {
    std::string reply = "ERROR,VPN_FAIL_WITH_REASON:[";
    reply += lastState;
    reply += "]\n";
    return reply;
}

}  // namespace control
