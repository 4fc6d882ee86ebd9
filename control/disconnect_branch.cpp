// The DISCONNECT branch: the tunnel ended, then "OK".
#include "control/pending_launch.h"
#include "control/replies.h"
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

// Handled at once, whatever else is under way. A CONNECT in the middle of its launch is told
// that its tunnel is to end: once its management connection stands, "signal SIGTERM" goes
// through it (or the process is signalled when it cannot be made), and that CONNECT gets the
// failure reply. The current connection's tunnel is ended as well; with "signal SIGTERM" sent
// on a standing management connection the reply waits for the hold, on a timer.
void Service::handleDisconnectRequest(const ClientConnection& client) {
    const bool launching = launch_ != nullptr;
    if (launching) {
        platform::log(
            "disconnect: the tunnel being launched is ended once its management connection is made");
        launch_->endRequested = true;
    }
    const bool drivesTunnel = currentConnection_ && currentConnection_->tunnelProcessRunning();
    const bool endUndriven = !drivesTunnel && !launching;
    auto answer = [client, endUndriven, recordedTunnel = recordedTunnel_, &settings = settings_] {
        if (endUndriven) {
            endTunnelNobodyDrives(recordedTunnel, settings);
        }
        platform::log("request disconnet vpn");
        client.reply(okReply(), [](bool sent) {
            logResponseOutcome(sent, "Success sednding OK response  ");
            platform::log("Quitting Accept Call");
        });
    };
    if (currentConnection_) {
        currentConnection_->disconnectAndWait(true, true, std::move(answer));
    } else {
        answer();
    }
}

}  // namespace control
