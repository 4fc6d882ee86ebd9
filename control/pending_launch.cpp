// A CONNECT from its checks until its watch starts: its tunnel ended on request.
#include "control/pending_launch.h"

#include "platform/log.h"

namespace control {

void PendingLaunch::endTunnel(platform::Duration grace) const {
    const auto& process = tunnel.process;
    if (!process || !process->isRunning()) {
        return;
    }
    platform::logf("Disconnecting by signalling the tunnel process {}", process->processId());
    process->askToEndWithin(grace);
}

}  // namespace control
