// The STATUS request: the current connection's last state word, changing nothing.
#include "control/process_globals.h"
#include "control/replies.h"
#include "control/request_dispatch.h"
#include "control/send_response.h"
#include "management/vpn_connection.h"
#include "platform/log.h"

namespace control {

void handleStatusRequest(const ClientConnection& client) {
    const std::optional<std::string> lastState =
        currentConnection ? std::optional(currentConnection->state()) : std::nullopt;
    platform::logf("request status: {}", lastState.value_or("no connection"));
    logResponseOutcome(sendResponse(*client.writeStream, statusReply(lastState)), "Success sending status response");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
