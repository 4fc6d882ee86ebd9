// The DISCONNECT branch: the tunnel ended, then "OK".
#include "control/pending_launch.h"
#include "control/replies.h"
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
    auto answer = [client, endUndriven, &settings = settings_] {
        if (endUndriven) {
            endTunnelNobodyDrives(settings);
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
