// The service: the one owner of the control port and of what the requests leave behind.
#include "control/service.h"

#include "control/pending_launch.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/running_child.h"
#include "tunnel/tunnel_record.h"

namespace control {

Service::Service(const platform::Settings& settings, const platform::RuntimeDirectory& runtimeDirectory)
    : settings_(settings),
      runtimeDirectory_(runtimeDirectory),
      listener_([this](std::shared_ptr<platform::ClientSocket> socket) { acceptCallback(std::move(socket)); },
                settings),
      memory_(settings.rememberedUsers),
      unreadRequestLog_(settings),
      watch_(settings),
      serviceManager_(platform::ServiceManagerNotifier::fromEnvironment()),
      stopSignals_([this](const std::string& signalName) { stop(signalName); }) {}

Service::~Service() = default;

void Service::adoptRecordedTunnel() {
    recordedTunnel_ = tunnel::adoptRecordedTunnel(settings_, runtimeDirectory_);
}

std::shared_ptr<platform::RunningChild> Service::ourTunnel() const {
    if (launch_ && launch_->tunnel.process) {
        return launch_->tunnel.process;
    }
    if (currentConnection_ && currentConnection_->tunnelProcess()) {
        return currentConnection_->tunnelProcess();
    }
    return recordedTunnel_;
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
