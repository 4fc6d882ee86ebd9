// The CONNECT branch: the refusals, the checks, the launch and the watch.
#include "control/connection_hand_over.h"
#include "control/replies.h"
#include "control/request_fields.h"
#include "control/request_memory.h"
#include "control/send_response.h"
#include "control/service.h"
#include "management/credential_text.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"
#include "tunnel/preflight_checks.h"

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

// An absent credential is never sent, so it fits.
bool fitsOneManagementParameter(const std::optional<std::string>& credential) {
    return !credential || management::fitsOneManagementParameter(*credential);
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
        platform::log("credentials refused: they hold a control character or a character outside ISO Latin-1");
        return ErrorCode::credentialsRejected;
    }
    if (!fitsOneManagementParameter(values.username) || !fitsOneManagementParameter(values.password)) {
        platform::log("credentials refused: one is longer than a management parameter");
        return ErrorCode::credentialsRejected;
    }
    return std::nullopt;
}

ErrorCode errorCodeOf(tunnel::PreflightOutcome failure) {
    switch (failure) {
    case tunnel::PreflightOutcome::directoryMissing:
    case tunnel::PreflightOutcome::directoryNotRootsAlone:
        return ErrorCode::directoryNotExist;
    case tunnel::PreflightOutcome::programMissing:
    case tunnel::PreflightOutcome::programNotRootsAlone:
        return ErrorCode::programNotExist;
    case tunnel::PreflightOutcome::oldInstanceRunning:
    case tunnel::PreflightOutcome::passed:
        break;
    }
    return ErrorCode::oldInstanceRunning;
}

}  // namespace

void Service::replyErrorAndClose(const ClientConnection& client, ErrorCode errorCode) {
    sendResponse(*client.writeStream, errorReply(errorCode), settings_.responseWriteTimeout);
    closeClientConnection(client);
}

// The CONNECT branch with what the user's earlier requests left in `values`, which then
// take this request's fields.
void Service::connectWith(const ClientConnection& client, std::string_view requestText,
                          RequestFields& values) {
    RequestFields launchValues = valuesForLaunch(requestText, values);
    const auto refusal = refusalOf(launchValues);
    wipePassword(launchValues);
    if (refusal) {
        replyErrorAndClose(client, *refusal);
        return;
    }
    // From here on this request replaces an earlier one still waiting for its answer.
    watch_.endPending();
    if (const auto outcome = tunnel::sanityCheck(settings_); outcome != tunnel::PreflightOutcome::passed) {
        platform::log("sanitory check fails");
        replyErrorAndClose(client, errorCodeOf(outcome));
        return;
    }
    if (const auto outcome = tunnel::checkOldInstance(settings_);
        outcome != tunnel::PreflightOutcome::passed) {
        platform::log("check old instance fails");
        replyErrorAndClose(client, errorCodeOf(outcome));
        return;
    }
    parseRequestFields(requestText, values);
    const std::vector<std::string> arguments = tunnel::buildTunnelArguments(values.cmdline, settings_);
    ConnectionHandOver handOver(currentConnection_, settings_, values.username, values.password);
    if (client.peerUserId) {
        memory_.keep(*client.peerUserId, values);
    }
    platform::log("openvpn running is false");
    tunnel::launchTunnel(arguments, handOver, settings_);

    if (tunnel::isTunnelProcessRunning(settings_)) {
        watch_.start(client);
        platform::log("Quitting Accept Call");
        return;
    }
    platform::log("vpn service not running");
    if (currentConnection_) {
        platform::logf("connection failed: {}", currentConnection_->noteAttemptFailed());
    }
    if (currentConnection_ && currentConnection_->tunnelProcessRunning()) {
        currentConnection_->disconnectAndWait(false, true);
    }
    logResponseOutcome(sendResponse(*client.writeStream, errorReply(ErrorCode::instanceNotRunning),
                                    settings_.responseWriteTimeout),
                       "Success sednding ERROR response  ");
    closeClientConnection(client);
}

void Service::handleConnectRequest(const ClientConnection& client, std::string_view requestText) {
    RequestFields values = rememberedFor(client, memory_);
    connectWith(client, requestText, values);
    wipePassword(values);
}

}  // namespace control
