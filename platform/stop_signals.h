// The signals that ask the service to stop, delivered on the main run loop.
#pragma once

#include <asio/signal_set.hpp>
#include <functional>
#include <string>

namespace platform {

// While alive, SIGTERM, SIGINT and SIGHUP no longer end the process: each is handed to
// the handler (with its name, e.g. "SIGTERM") as a call on the main run loop, never as
// work inside a signal handler.
class StopSignals {
public:
    using Handler = std::function<void(const std::string& signalName)>;

    explicit StopSignals(Handler onSignal);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void awaitNext();

    asio::signal_set signals_;
    Handler onSignal_;
};

}  // namespace platform
