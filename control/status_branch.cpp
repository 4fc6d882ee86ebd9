// The STATUS request: the tunnel's last state word, changing nothing.
#include "control/replies.h"
#include "control/service.h"
#include "platform/log.h"

namespace control {

void Service::handleStatusRequest(const ClientConnection& client) {
    const std::optional<std::string> lastState = tunnel_.status();
    platform::logf("request status: {}", lastState.value_or("no connection"));
    client.reply(statusReply(lastState), [](bool sent) {
        logResponseOutcome(sent, "Success sending status response");
        platform::log("Quitting Accept Call");
    });
}

}  // namespace control
