// Every reply line the service sends to a control client, and the error codes they carry.
#include "control/replies.h"

#include <array>

namespace control {

namespace {

// In the order of ErrorCode.
constexpr std::array<std::string_view, 7> kErrorCodeTexts = {
    "UNKNOWN_COMMAND",
    "VPN_DIRECTORY_NOT_EXIST",
    "VPN_PROGRAM_NOT_EXIST",
    "VPN_OLD_INSTANCE_RUNNING",
    "VPN_INSTANCE_NOT_RUNNING",
    "VPN_CMDLINE_REJECTED",
    "VPN_CREDENTIALS_REJECTED",
};

}  // namespace

std::string_view errorCodeText(ErrorCode code) { return kErrorCodeTexts.at(static_cast<std::size_t>(code)); }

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
