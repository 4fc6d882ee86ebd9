// Stopping the service when a signal asks for it.
#include "control/service_stop.h"

#include "control/connection_watch.h"
#include "control/control_port.h"
#include "control/process_globals.h"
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

}  // namespace

void ServiceStop::begin(const std::string& reason) {
    if (stopping_) {
        platform::logf("already stopping; {} ignored", reason);
        return;
    }
    stopping_ = true;
    platform::logf("stopping: {} received", reason);
    listener_.close();
    answerPendingWatchWithFailure();
    const auto process = currentConnection ? currentConnection->tunnelProcess() : nullptr;
    if (!process || !process->isRunning()) {
        endRunLoop();
        return;
    }
    if (!currentConnection->endRequested()) {
        currentConnection->disconnectAndWait(false, true);
    }
    process->onExit(endRunLoop);
}

}  // namespace control
