// The service: the one owner of the control port and of what the requests leave behind.
#include "control/service.h"

#include "platform/log.h"
#include "platform/run_loop.h"

namespace control {

Service::Service(const platform::Settings& settings, const platform::RuntimeDirectory& runtimeDirectory)
    : settings_(settings),
      listener_([this](std::shared_ptr<platform::ClientSocket> socket) { acceptCallback(std::move(socket)); },
                settings),
      memory_(settings.rememberedUsers),
      unreadRequestLog_(settings),
      tunnel_(settings, runtimeDirectory),
      serviceManager_(platform::ServiceManagerNotifier::fromEnvironment()),
      stopSignals_([this](const std::string& signalName) { stop(signalName); }) {}

Service::~Service() = default;

void Service::adoptRecordedTunnel() {
    tunnel_.adoptRecordedTunnel();
}

bool Service::listen() {
    if (!listener_.listen()) {
        return false;
    }
    listener_.startAccepting();
    platform::logf("Socket listening on port {}\n", listener_.port());
    return true;
}

void Service::run() {
    // The port is held and stop signals are handled: a client is answered from here on.
    tellServiceManager("READY=1");
    platform::mainRunLoop().run();
}

void Service::tellServiceManager(std::string_view state) const {
    if (const std::string problem = serviceManager_.notify(state); !problem.empty()) {
        platform::logf("cannot tell the service manager {}: {}", state, problem);
    }
}

}  // namespace control
