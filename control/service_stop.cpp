// Stopping the service when a signal asks for it.
#include "control/service.h"
#include "platform/log.h"
#include "platform/run_loop.h"

namespace control {

void Service::stop(const std::string& reason) {
    if (tunnel_.stopping()) {
        platform::logf("already stopping; {} ignored", reason);
        return;
    }
    platform::logf("stopping: {} received", reason);
    tellServiceManager("STOPPING=1");
    listener_.close();
    tunnel_.stop([] {
        platform::log("stopped");
        platform::mainRunLoop().stop();
    });
}

}  // namespace control
