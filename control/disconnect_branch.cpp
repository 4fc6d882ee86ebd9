// The DISCONNECT branch: the tunnel ended, then "OK".
#include "control/replies.h"
#include "control/send_response.h"
#include "control/service.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/running_child.h"
#include "tunnel/preflight_checks.h"

namespace control {

namespace {

// The tunnel that an earlier run of the service launched has no connection to drive it:
// it is asked to end by a signal, and killed when it is still there after the grace period.
void endTunnelNobodyDrives(const std::shared_ptr<platform::RunningChild>& recordedTunnel,
                           const platform::Settings& settings) {
    if (!tunnel::isTunnelProcessRunning(recordedTunnel)) {
        return;
    }
    platform::logf("disconnect: tunnel process {} runs that no connection drives; ending it",
                   recordedTunnel->processId());
    recordedTunnel->askToEndWithin(settings.tunnelEndGrace);
}

}  // namespace

void Service::handleDisconnectRequest(const ClientConnection& client) {
    if (currentConnection_) {
        currentConnection_->disconnectAndWait(true, true);
    }
    endTunnelNobodyDrives(recordedTunnel_, settings_);
    platform::log("request disconnet vpn");
    logResponseOutcome(sendResponse(*client.writeStream, okReply(), settings_.responseWriteTimeout),
                       "Success sednding OK response  ");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
