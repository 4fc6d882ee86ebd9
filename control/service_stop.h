// Stopping the service when a signal asks for it.
#pragma once

#include <string>

namespace control {

class ControlPort;

// Stops the service on request: no further clients, the pending watch answered with the
// failure reply, the tunnel ended (then killed after the grace period). The main run loop
// ends once the tunnel process has gone, or at once when there is none.
class ServiceStop {
public:
    explicit ServiceStop(ControlPort& listener) : listener_(listener) {}
    ServiceStop(const ServiceStop&) = delete;
    ServiceStop& operator=(const ServiceStop&) = delete;

    void begin(const std::string& reason);

private:
    ControlPort& listener_;
    bool stopping_ = false;
};

}  // namespace control
