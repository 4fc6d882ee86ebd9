#include "control/process_globals.h"
#include "control/replies.h"
#include "control/request_dispatch.h"
#include "control/send_response.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "tunnel/preflight_checks.h"

namespace control {

namespace {

// A tunnel process that no connection of this service drives (one left from an earlier
// run of the service, say) is ended as the old-instance check ends it.
void endTunnelNobodyDrives() {
    if (!tunnel::isTunnelProcessRunning()) {
        return;
    }
    platform::log("disconnect: a tunnel process runs that no connection drives; ending it");
    if (tunnel::checkOldInstance() != tunnel::PreflightOutcome::passed) {
        platform::log("disconnect: the tunnel process would not go away");
    }
}

}  // namespace

void handleDisconnectRequest(const ClientConnection& client) {
    const bool drivesTunnel = currentConnection && currentConnection->tunnelProcessRunning();
    if (currentConnection) {
        currentConnection->disconnectAndWait(true, true);
    }
    if (!drivesTunnel) {
        endTunnelNobodyDrives();
    }
    platform::log("request disconnet vpn");
    logResponseOutcome(sendResponse(*client.writeStream, okReply()), "Success sednding OK response  ");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
