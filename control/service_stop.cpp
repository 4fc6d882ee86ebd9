// Stopping the service when a signal asks for it.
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
    watch_.answerPendingWithFailure();
    const auto process = currentConnection_ ? currentConnection_->tunnelProcess() : nullptr;
    if (!process || !process->isRunning()) {
        endRunLoop();
        return;
    }
    if (!currentConnection_->endRequested()) {
        currentConnection_->disconnectAndWait(false, true);
    }
    process->onExit(endRunLoop);
}

}  // namespace control
