// Signal dispositions: SIGPIPE ignored, flags added to installed handlers.
#include "platform/signals.h"

#include <csignal>

namespace platform {

void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
}

void addSignalHandlerFlags(int signalNumber, int flags) {
    struct sigaction action {};
    if (::sigaction(signalNumber, nullptr, &action) == 0) {
        action.sa_flags |= flags;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace platform
