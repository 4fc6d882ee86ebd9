// The signals that ask the service to stop, delivered on the main run loop.
#include "platform/stop_signals.h"

#include <csignal>
#include <cstring>

#include "platform/run_loop.h"
#include "platform/signals.h"

namespace platform {

namespace {

std::string signalName(int signalNumber) {
    // The abbreviation comes without its prefix, so SIGTERM gives TERM here; a number that has
    // none gives null and is named by its digits instead.
    const char* abbreviation = ::sigabbrev_np(signalNumber);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signalNumber);
}

}  // namespace

StopSignals::StopSignals(Handler onSignal)
    : signals_(mainRunLoop(), SIGTERM, SIGINT, SIGHUP), onSignal_(std::move(onSignal)) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        addSignalHandlerFlags(signalNumber, SA_RESTART);
    }
    awaitNext();
}

void StopSignals::awaitNext() {
    signals_.async_wait([this](const std::error_code& error, int signalNumber) {
        // Destroying the signal set cancels the wait, and this call then comes with an error when
        // the object may be gone, so it returns before touching any member.
        if (error) {
            return;
        }
        onSignal_(signalName(signalNumber));
        // One wait takes one signal, so each delivery has to start the next wait.
        awaitNext();
    });
}

}  // namespace platform
