#include "control/process_globals.h"
#include "control/request_dispatch.h"
#include "control/request_fields.h"
#include "control/send_response.h"
#include "platform/log.h"

namespace control {

void handleConnectRequest(const ClientConnection& client, std::string_view requestText) {
    parseRequestFields(requestText);
    platform::log("vpn service not running");
    logResponseOutcome(sendResponse(*client.writeStream, "ERROR,VPN_INSTANCE_NOT_RUNNING\n"),
                       "Success sednding ERROR response  ");
    closeClientConnection(client);
}

}  // namespace control
