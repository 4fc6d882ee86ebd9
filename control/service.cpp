// The service: the one owner of the control port and of what the requests leave behind.
#include "control/service.h"

#include "control/pending_launch.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/stop_signals.h"

namespace control {

Service::Service(const platform::Settings& settings)
    : settings_(settings),
      listener_([this](std::shared_ptr<platform::ClientSocket> socket) { acceptCallback(std::move(socket)); },
                settings),
      memory_(settings.rememberedUsers),
      watch_(settings) {}

Service::~Service() = default;

bool Service::listen() {
    if (!listener_.listen()) {
        return false;
    }
    listener_.startAccepting();
    platform::logf("Socket listening on port {}\n", listener_.port());
    return true;
}

void Service::run() {
    const platform::StopSignals stopSignals([this](const std::string& signalName) { stop(signalName); });
    platform::mainRunLoop().run();
}

}  // namespace control
