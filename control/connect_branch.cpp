#include "control/connection_hand_over.h"
#include "control/connection_watch.h"
#include "control/request_memory.h"
#include "control/request_dispatch.h"
#include "control/request_fields.h"
#include "control/send_response.h"
#include "platform/log.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"
#include "tunnel/preflight_checks.h"

#include <fmt/format.h>

namespace control {

namespace {

// What this client's user's earlier CONNECTs left. A client whose user is not known gets
// nothing remembered from anyone.
RequestFields rememberedFor(const ClientConnection& client, RequestMemory& memory) {
    if (!client.peerUserId) {
        platform::log("the client's user is not known: its CONNECT uses no remembered field and leaves none");
        return {};
    }
    return memory.recall(*client.peerUserId);
}

// The values a launch for this request would use: its own fields, or where it lacks one,
// what the user's last CONNECT left.
RequestFields valuesForLaunch(std::string_view requestText, const RequestFields& remembered) {
    RequestFields fields = takeRequestFields(requestText);
    return {fields.username ? fields.username : remembered.username,
            fields.password ? fields.password : remembered.password,
            fields.cmdline ? fields.cmdline : remembered.cmdline};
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
    return std::nullopt;
}

void replyErrorAndClose(const ClientConnection& client, const std::string& errorCode) {
    sendResponse(*client.writeStream, fmt::format("ERROR,{}\n", errorCode));
    closeClientConnection(client);
}

// The CONNECT branch with what the user's earlier requests left in `values`, which then
// take this request's fields.
void connectWith(const ClientConnection& client, std::string_view requestText, RequestFields& values,
                 RequestMemory& memory) {
    RequestFields launchValues = valuesForLaunch(requestText, values);
    const auto refusal = refusalOf(launchValues);
    wipePassword(launchValues);
    if (refusal) {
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
    parseRequestFields(requestText, values);
    const std::vector<std::string> arguments = tunnel::buildTunnelArguments(values.cmdline);
    ConnectionHandOver handOver(values.username, values.password);
    if (client.peerUserId) {
        memory.keep(*client.peerUserId, values);
    }
    platform::log("openvpn running is false");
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

}  // namespace

void handleConnectRequest(const ClientConnection& client, std::string_view requestText, RequestMemory& memory) {
    RequestFields values = rememberedFor(client, memory);
    connectWith(client, requestText, values, memory);
    wipePassword(values);
}

}  // namespace control
