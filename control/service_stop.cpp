// Stopping the service when a signal asks for it.
#include "control/pending_launch.h"
#include "control/service.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/running_child.h"

namespace control {

namespace {

void endRunLoop() {
    platform::log("stopped");
    platform::mainRunLoop().stop();
}

// A CONNECT stopped in the middle of its launch gets the failure reply, as a pending watch
// does, and its tunnel ends.
void endLaunchInProgress(const PendingLaunch& launch, const platform::Settings& settings) {
    launch.client.reply(failureReply(management::stateWordText(management::StateWord::exiting)));
    launch.endTunnel(settings.tunnelEndGrace);
}

}  // namespace

void Service::stop(const std::string& reason) {
    if (stopping_) {
        platform::logf("already stopping; {} ignored", reason);
        return;
    }
    stopping_ = true;
    platform::logf("stopping: {} received", reason);
    tellServiceManager("STOPPING=1");
    listener_.close();
    if (const auto launch = std::exchange(launch_, nullptr)) {
        endLaunchInProgress(*launch, settings_);
        launch->tunnel.process ? launch->tunnel.process->onExit(endRunLoop) : endRunLoop();
        return;
    }
    watch_.answerPendingWithFailure();
    const auto process = ourTunnel();
    if (!process || !process->isRunning()) {
        endRunLoop();
        return;
    }
    if (process == recordedTunnel_) {
        // An earlier run's tunnel, which no management connection drives.
        process->askToEndWithin(settings_.tunnelEndGrace);
    } else if (!currentConnection_->endRequested()) {
        currentConnection_->disconnectAndWait(false, true);
    }
    process->onExit(endRunLoop);
}

}  // namespace control
