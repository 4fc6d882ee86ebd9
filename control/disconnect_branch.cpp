#include "control/process_globals.h"
#include "control/replies.h"
#include "control/request_dispatch.h"
#include "control/send_response.h"
#include "management/vpn_connection.h"
#include "platform/log.h"

namespace control {

void handleDisconnectRequest(const ClientConnection& client) {
    if (currentConnection) {
        currentConnection->disconnectAndWait(true, true);
    }
    platform::log("request disconnet vpn");
    logResponseOutcome(sendResponse(*client.writeStream, okReply()), "Success sednding OK response  ");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
