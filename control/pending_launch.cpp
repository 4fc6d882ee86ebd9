// A CONNECT from its checks until its watch starts: its passwords wiped, its tunnel ended on request.
#include "control/pending_launch.h"

#include <csignal>

#include "control/request_memory.h"
#include "platform/log.h"
#include "platform/secret_wipe.h"

namespace control {

PendingLaunch::~PendingLaunch() {
    wipePassword(requestFields);
    wipePassword(values);
    platform::wipeSecret(tunnel.managementPassword);
}

void PendingLaunch::endTunnel(platform::Duration grace) const {
    const auto& process = tunnel.process;
    if (!process || !process->isRunning()) {
        return;
    }
    platform::logf("Disconnecting by signalling the tunnel process {}", process->processId());
    process->sendSignal(SIGTERM);
    process->killIfStillRunningAfter(grace);
}

}  // namespace control
