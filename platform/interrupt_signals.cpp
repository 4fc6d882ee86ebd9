// Blocks the client's interrupting signals and receives them through a signalfd.
#include "platform/interrupt_signals.h"

#include <fmt/format.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/descriptor.h"

namespace platform {

namespace {

// The mask and the signalfd must use this same set: a signal only blocked would stay pending
// unseen, and one only in the signalfd would still take its usual effect.
sigset_t interruptingSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaddset(&signals, signalNumber);
    }
    return signals;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    const sigset_t signals = interruptingSignals();
    if (::sigprocmask(SIG_BLOCK, &signals, &previousMask_) != 0) {
        return;
    }
    blocked_ = true;
    // Made after blocking, so a signal arriving in between stays pending and can be read here.
    descriptor_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor_ < 0) {
        ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
        blocked_ = false;
    }
}

InterruptSignals::~InterruptSignals() {
    if (!blocked_) {
        return;
    }
    // Emptied before the mask is restored, since a SIGINT still pending would be delivered at that
    // moment. The non-blocking descriptor makes take() return none once the queue is empty, which
    // ends the loop.
    while (take()) {
    }
    closeDescriptor(descriptor_);
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

std::optional<int> InterruptSignals::take() {
    signalfd_siginfo received{};
    ssize_t count = 0;
    do {
        count = ::read(descriptor_, &received, sizeof received);
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(sizeof received)) {
        return std::nullopt;
    }
    return static_cast<int>(received.ssi_signo);
}

std::string signalName(int signalNumber) {
    // The abbreviation comes without its prefix ("INT" for SIGINT) and is null for an unknown
    // number.
    const char* abbreviation = ::sigabbrev_np(signalNumber);
    return abbreviation ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", signalNumber);
}

}  // namespace platform
