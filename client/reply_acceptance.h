// Which reply lines the client accepts for each request: only those the control protocol lists.
#pragma once

#include <optional>
#include <string_view>

#include "control/detail_report.h"
#include "control/replies.h"

namespace client {

enum class RequestKind { connect, disconnect, status, detail };

// A reply the protocol lists for the request sent.
struct ServiceReply {
    control::Reply reply;
    std::optional<control::DetailReport> detail;  // for DETAIL's "OK,"
};

// The word STATUS and DETAIL give for a tunnel that an earlier run of the service launched.
inline constexpr std::string_view kFoundTunnelWord = control::kRecordedTunnelWord;

// The reply in `line` (which must end with its one newline) when the protocol lists it for
// the request: for each request ERROR,UNKNOWN_COMMAND; for CONNECT "OK", its ERROR codes and
// the failure reply with one of OpenVPN's state words or none; for DISCONNECT "OK"; for
// STATUS "OK," with one of OpenVPN's state words, NONE or RUNNING; for DETAIL "OK," with a
// JSON object that reads as its report. None for anything else.
std::optional<ServiceReply> acceptReply(RequestKind request, std::string_view line);

}  // namespace client
