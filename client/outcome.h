// What the client tells its user, and its exit status, for each way a request can end.
#pragma once

#include <optional>
#include <string>

#include "client/client_options.h"
#include "client/reply_acceptance.h"
#include "client/request_exchange.h"
#include "control/connect_refusal.h"
#include "control/detail_report.h"

namespace client {

// The client's exit status for each kind of outcome; an interrupted connect exits with
// 128 + the signal's number, as a shell shows a process the signal ended.
enum ExitStatus : int {
    kDone = 0,
    kTunnelFailed = 1,
    kUsage = 2,           // wrong command line, or no password could be read
    kRefused = 3,         // user name, password or head refused (here or by the service)
    kInstallation = 4,    // installation directory or OpenVPN program missing
    kOpenvpnProcess = 5,  // an old OpenVPN would not end, or the new one did not stay up
    kUnreachable = 6,     // nothing answers on the control port
    kNoReply = 7,         // closed without a reply, or none within the timeout
    kNotUnderstood = 8,   // the service did not understand, or its reply is not understood
    kNotTheService = 9,   // the port is held by another user than root and the service user
    kSignalBase = 128,
};

struct Outcome {
    int exitStatus;
    std::string sentence;  // without its last newline
};

// Where the service's log can be read: its journal under systemd, else the system log.
std::string whereToReadMore();

// Whether the service's DETAIL can say more about this reply to the request: the reason
// of a failed attempt, the real installation directory.
bool explainedByDetail(const ServiceReply& reply);

// The outcome of a reply the protocol lists for the request. `detail` is what DETAIL told
// after a reply that it explains (for a DISCONNECT: before it was sent); none when it was
// not asked or could not be had.
Outcome outcomeOfReply(RequestKind request, const ServiceReply& reply,
                       const std::optional<control::DetailReport>& detail);

// The outcome of an exchange that ended without such a reply.
Outcome outcomeOfUnanswered(RequestKind request, const Exchange& exchange, const ClientOptions& options);

// A connect whose connection the service closed without a reply: a newer connect took its
// place when the service still answers, else the service went away before replying.
Outcome outcomeOfConnectClosed(bool serviceStillAnswers);

// A connect whose wait was interrupted or timed out: with the exchange of the DISCONNECT
// then sent to end the attempt, or none when the service had closed the connection already.
// What the client says at once when it starts to end such a connect's attempt: why it stopped
// waiting, and that it is disconnecting.
std::string cancellingSentence(const Exchange& connect, const ClientOptions& options);

Outcome outcomeOfCancelledConnect(const Exchange& connect, const std::optional<Exchange>& disconnect,
                                  const ClientOptions& options);

Outcome outcomeOfRefusal(const control::ConnectRefusal& refusal);

// status -v: what DETAIL tells, one "name: value" line each, the values made printable.
std::string detailLines(const control::DetailReport& report);

}  // namespace client
