// The signals that interrupt the command-line client, received as readable input instead of ending it.
#pragma once

#include <csignal>
#include <optional>
#include <string>

namespace platform {

// While alive, SIGINT, SIGTERM and SIGHUP are blocked and queue on a descriptor that turns
// readable when one arrives, so that the client can finish what it must before it exits.
// When it goes, signals still queued are discarded and the earlier signal mask is restored.
class InterruptSignals {
public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // Readable once a signal has arrived; -1 when none could be set up (the signals then
    // keep their usual effect).
    int descriptor() const { return descriptor_; }
    // The number of a signal that has arrived, taken from the queue; none when none has.
    std::optional<int> take();

private:
    int descriptor_ = -1;
    bool blocked_ = false;
    sigset_t previousMask_{};
};

// "SIGINT", "SIGTERM", ...
std::string signalName(int signalNumber);

}  // namespace platform
