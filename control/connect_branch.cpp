#include "control/connection_hand_over.h"
#include "control/connection_watch.h"
#include "control/process_globals.h"
#include "control/replies.h"
#include "control/request_dispatch.h"
#include "control/request_fields.h"
#include "control/send_response.h"
#include "platform/log.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"
#include "tunnel/preflight_checks.h"

namespace control {

namespace {

// The values a launch for this request would use: its own fields, or where it lacks one,
// what the last CONNECT left.
RequestFields valuesForLaunch(std::string_view requestText) {
    RequestFields fields = takeRequestFields(requestText);
    return {fields.username ? fields.username : requestUsername, fields.password ? fields.password : requestPassword,
            fields.cmdline ? fields.cmdline : requestCmdline};
}

// Why the request may not start a tunnel (the reply's error code), or none.
std::optional<ErrorCode> refusalOf(const RequestFields& values) {
    const std::string head = values.cmdline.value_or("");
    // First, so that no refusal below logs a piece of a head that could forge a log line.
    if (tunnel::commandLineHoldsControlCharacter(head)) {
        platform::log("command line refused: it holds a control character");
        return ErrorCode::cmdlineRejected;
    }
    if (const auto refusal = tunnel::rejectedCommandLineOption(head)) {
        platform::logf("command line refused: it names the option {}, which {}", refusal->option, refusal->reason);
        return ErrorCode::cmdlineRejected;
    }
    if (!tunnel::credentialsAcceptable(values.username, values.password)) {
        platform::log("credentials refused: they hold a control character");
        return ErrorCode::credentialsRejected;
    }
    return std::nullopt;
}

ErrorCode errorCodeOf(tunnel::PreflightOutcome failure) {
    switch (failure) {
    case tunnel::PreflightOutcome::directoryMissing:
        return ErrorCode::directoryNotExist;
    case tunnel::PreflightOutcome::programMissing:
        return ErrorCode::programNotExist;
    case tunnel::PreflightOutcome::oldInstanceRunning:
    case tunnel::PreflightOutcome::passed:
        break;
    }
    return ErrorCode::oldInstanceRunning;
}

void replyErrorAndClose(const ClientConnection& client, ErrorCode errorCode) {
    sendResponse(*client.writeStream, errorReply(errorCode));
    closeClientConnection(client);
}

}  // namespace

void handleConnectRequest(const ClientConnection& client, std::string_view requestText) {
    if (const auto refusal = refusalOf(valuesForLaunch(requestText))) {
        replyErrorAndClose(client, *refusal);
        return;
    }
    if (const auto outcome = tunnel::sanityCheck(); outcome != tunnel::PreflightOutcome::passed) {
        platform::log("sanitory check fails");
        replyErrorAndClose(client, errorCodeOf(outcome));
        return;
    }
    if (const auto outcome = tunnel::checkOldInstance(); outcome != tunnel::PreflightOutcome::passed) {
        platform::log("check old instance fails");
        replyErrorAndClose(client, errorCodeOf(outcome));
        return;
    }
    parseRequestFields(requestText);
    const std::vector<std::string> arguments = tunnel::buildTunnelArguments(requestCmdline);
    platform::log("openvpn running is false");
    ConnectionHandOver handOver;
    tunnel::launchTunnel(arguments, handOver);

    if (tunnel::isTunnelProcessRunning()) {
        startWatch(client);
        platform::log("Quitting Accept Call");
        return;
    }
    platform::log("vpn service not running");
    logResponseOutcome(sendResponse(*client.writeStream, errorReply(ErrorCode::instanceNotRunning)),
                       "Success sednding ERROR response  ");
    closeClientConnection(client);
}

}  // namespace control
