// The STATUS request: the current connection's last state word, changing nothing.
#include "control/pending_launch.h"
#include "control/replies.h"
#include "control/service.h"
#include "management/state_words.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "tunnel/preflight_checks.h"

namespace control {

void Service::handleStatusRequest(const ClientConnection& client) {
    std::optional<std::string> lastState;
    if (launch_) {
        // A CONNECT's tunnel is being launched: no state report yet, and the earlier
        // connection's last word is no longer the news.
        lastState = std::string(management::stateWordText(management::StateWord::connecting));
    } else if (currentConnection_) {
        lastState = currentConnection_->state();
        if (!currentConnection_->stateReported() && currentConnection_->tunnelProcessRunning()) {
            // Launched, and OpenVPN has reported no state yet.
            lastState = std::string(management::stateWordText(management::StateWord::connecting));
        } else if (currentConnection_->processEndTold() && !currentConnection_->isDisconnected()) {
            // Its process has gone, whatever OpenVPN last reported.
            lastState = std::string(management::stateWordText(management::StateWord::exiting));
        }
    } else if (tunnel::isTunnelProcessRunning(recordedTunnel_)) {
        lastState = std::string(kRecordedTunnelWord);
    }
    platform::logf("request status: {}", lastState.value_or("no connection"));
    client.reply(statusReply(lastState), [](bool sent) {
        logResponseOutcome(sent, "Success sending status response");
        platform::log("Quitting Accept Call");
    });
}

}  // namespace control
