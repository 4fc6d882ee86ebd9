// Every reply line the service sends to a control client, the error codes they carry, and
// how a client reads them back.
#pragma once

#include <optional>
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
// The word of the reply to STATUS when there is no connection.
inline constexpr std::string_view kNoConnectionWord = "NONE";
// The word of the reply to STATUS when a tunnel that an earlier run of the service launched
// runs: no connection drives it, so its state is not known.
inline constexpr std::string_view kRecordedTunnelWord = "RUNNING";
// The reply to STATUS: "OK,<last state>\n", or "OK,NONE\n" when there is no connection.
std::string statusReply(std::optional<std::string_view> lastState);
// The reply to DETAIL: "OK,<object>\n", the object one line of JSON (control/detail_report.h).
std::string detailReply(std::string_view detailObject);

// A reply line as a client reads it.
struct Reply {
    enum class Kind {
        ok,            // "OK", or "OK,WORD"
        error,         // "ERROR,<code>"
        tunnelFailed,  // "ERROR,VPN_FAIL_WITH_REASON:[WORD]"
        unrecognised,  // any other line
    };
    Kind kind;
    ErrorCode error = ErrorCode::unknownCommand;  // error only
    // The word of "OK,WORD" and of the failure reply; the whole line (without its newline)
    // when unrecognised; empty otherwise.
    std::string detail;

    bool operator==(const Reply&) const = default;
};

// Reads one reply line, with or without its newline.
Reply parseReply(std::string_view line);

}  // namespace control
