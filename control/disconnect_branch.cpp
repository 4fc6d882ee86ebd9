// The DISCONNECT branch: the tunnel ended, then "OK".
#include "control/replies.h"
#include "control/send_response.h"
#include "control/service.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "tunnel/preflight_checks.h"

namespace control {

namespace {

// A tunnel process that no connection of this service drives (one left from an earlier
// run of the service, say) is ended as the old-instance check ends it.
void endTunnelNobodyDrives(const platform::Settings& settings) {
    if (!tunnel::isTunnelProcessRunning(settings)) {
        return;
    }
    platform::log("disconnect: a tunnel process runs that no connection drives; ending it");
    if (tunnel::checkOldInstance(settings) != tunnel::PreflightOutcome::passed) {
        platform::log("disconnect: the tunnel process would not go away");
    }
}

}  // namespace

void Service::handleDisconnectRequest(const ClientConnection& client) {
    const bool drivesTunnel = currentConnection_ && currentConnection_->tunnelProcessRunning();
    if (currentConnection_) {
        currentConnection_->disconnectAndWait(true, true);
    }
    if (!drivesTunnel) {
        endTunnelNobodyDrives(settings_);
    }
    platform::log("request disconnet vpn");
    logResponseOutcome(sendResponse(*client.writeStream, okReply(), settings_.responseWriteTimeout),
                       "Success sednding OK response  ");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
