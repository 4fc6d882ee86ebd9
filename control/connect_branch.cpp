#include "control/connection_hand_over.h"
#include "control/connection_watch.h"
#include "control/process_globals.h"
#include "control/request_dispatch.h"
#include "control/request_fields.h"
#include "control/send_response.h"
#include "management/credential_text.h"
#include "platform/log.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"
#include "tunnel/preflight_checks.h"

#include <fmt/format.h>

namespace control {

namespace {

// The values a launch for this request would use: its own fields, or where it lacks one,
// what the last CONNECT left.
RequestFields valuesForLaunch(std::string_view requestText) {
    RequestFields fields = takeRequestFields(requestText);
    return {fields.username ? fields.username : requestUsername, fields.password ? fields.password : requestPassword,
            fields.cmdline ? fields.cmdline : requestCmdline};
}

// An absent credential is never sent, so it fits.
bool fitsOneManagementParameter(const std::optional<std::string>& credential) {
    return !credential || management::fitsOneManagementParameter(*credential);
}

// Why the request may not start a tunnel (the reply's error code), or none.
std::optional<std::string> refusalOf(const RequestFields& values) {
    const std::string head = values.cmdline.value_or("");
    // First, so that no refusal below logs a piece of a head that could forge a log line.
    if (tunnel::commandLineHoldsControlCharacter(head)) {
        platform::log("command line refused: it holds a control character");
        return "VPN_CMDLINE_REJECTED";
    }
    if (const auto option = tunnel::rejectedCommandLineOption(head)) {
        platform::logf("command line refused: it names the option {}", *option);
        return "VPN_CMDLINE_REJECTED";
    }
    if (!tunnel::credentialsAcceptable(values.username, values.password)) {
        platform::log("credentials refused: they hold a control character");
        return "VPN_CREDENTIALS_REJECTED";
    }
    if (!fitsOneManagementParameter(values.username) || !fitsOneManagementParameter(values.password)) {
        platform::log("credentials refused: one is longer than a management parameter");
        return "VPN_CREDENTIALS_REJECTED";
    }
    return std::nullopt;
}

void replyErrorAndClose(const ClientConnection& client, const std::string& errorCode) {
    sendResponse(*client.writeStream, fmt::format("ERROR,{}\n", errorCode));
    closeClientConnection(client);
}

}  // namespace

void handleConnectRequest(const ClientConnection& client, std::string_view requestText) {
    if (const auto refusal = refusalOf(valuesForLaunch(requestText))) {
        replyErrorAndClose(client, *refusal);
        return;
    }
    std::string errorCode;
    if (!tunnel::sanityCheck(errorCode)) {
        platform::log("sanitory check fails");
        replyErrorAndClose(client, errorCode);
        return;
    }
    if (!tunnel::checkOldInstance(errorCode)) {
        platform::log("check old instance fails");
        replyErrorAndClose(client, errorCode);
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
    logResponseOutcome(sendResponse(*client.writeStream, "ERROR,VPN_INSTANCE_NOT_RUNNING\n"),
                       "Success sednding ERROR response  ");
    closeClientConnection(client);
}

}  // namespace control
