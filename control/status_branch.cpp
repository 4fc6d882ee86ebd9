// The STATUS request: the current connection's last state word, changing nothing.
#include "control/replies.h"
#include "control/service.h"
#include "management/vpn_connection.h"
#include "platform/log.h"

namespace control {

void Service::handleStatusRequest(const ClientConnection& client) {
    const std::optional<std::string> lastState =
        currentConnection_ ? std::optional(currentConnection_->state()) : std::nullopt;
    platform::logf("request status: {}", lastState.value_or("no connection"));
    client.reply(statusReply(lastState), [](bool sent) {
        logResponseOutcome(sent, "Success sending status response");
        platform::log("Quitting Accept Call");
    });
}

}  // namespace control
