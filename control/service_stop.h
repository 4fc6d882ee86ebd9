// Stopping the service when a signal asks for it.
#pragma once

#include <string>

namespace platform {
class ListeningSocket;
}

namespace control {

// Stops the service on request: no further clients, the pending watch answered with the
// failure reply, the tunnel ended (then killed after the grace period). The main run loop
// ends once the tunnel process has gone, or at once when there is none.
class ServiceStop {
public:
    explicit ServiceStop(platform::ListeningSocket& listener) : listener_(listener) {}
    ServiceStop(const ServiceStop&) = delete;
    ServiceStop& operator=(const ServiceStop&) = delete;

    void begin(const std::string& reason);

private:
    platform::ListeningSocket& listener_;
    bool stopping_ = false;
};

}  // namespace control
