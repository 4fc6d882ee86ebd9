// Every reply line the service sends to a control client, and the error codes they carry.
#pragma once

#include <string>
#include <string_view>

namespace control {

// The codes of ERROR replies; replies.cpp keeps their texts in this order.
enum class ErrorCode {
    unknownCommand,
    directoryNotExist,
    programNotExist,
    oldInstanceRunning,
    instanceNotRunning,
    cmdlineRejected,
    credentialsRejected,
};

// The code as the reply spells it, e.g. "VPN_DIRECTORY_NOT_EXIST".
std::string_view errorCodeText(ErrorCode code);

// "OK\n".
std::string okReply();
// "ERROR,<code>\n".
std::string errorReply(ErrorCode code);
// "ERROR,VPN_FAIL_WITH_REASON:[<last state>]\n".
std::string failureReply(std::string_view lastState);

}  // namespace control
