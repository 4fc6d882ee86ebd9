// Talks to the service's control port: holder check, request, reply.
#include "client/request_exchange.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "platform/control_port_client.h"
#include "platform/interrupt_signals.h"
#include "platform/line_input.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/user_names.h"

namespace client {

namespace {

using Clock = platform::ControlPortConnection::Clock;

// Rewrites one line of standard error in place with the time waited so far.
class WaitingLine {
public:
    WaitingLine(RequestKind request, bool wanted)
        : shown_(wanted && platform::isTerminal(STDERR_FILENO)),
          what_(request == RequestKind::connect ? "the tunnel" : "the service") {}
    // Returns the cursor to the start of the line and erases to its end, so that the next message
    // does not begin behind the counter. Nothing is sent when no counter was ever shown.
    ~WaitingLine() {
        if (shown_ && written_) {
            platform::writeStandardError("\r\033[K");
        }
    }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    // Whole seconds are cut off, not rounded: 2.9 s shows as 2. The leading carriage return makes
    // each text overwrite the one before.
    void show(Clock::duration waited) {
        if (shown_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
            platform::writeStandardError(fmt::format("\rwaiting for {}\u2026 {} s", what_, seconds));
            written_ = true;
        }
    }

private:
    bool shown_;
    bool written_ = false;
    std::string what_;
};

// The first holder that is not trusted, or none when every one is.
std::optional<std::uint32_t> untrustedHolder(const std::vector<std::uint32_t>& holders,
                                             const std::string& serviceUser) {
    // One untrusted holder among several is enough to stop the request. An empty list would also
    // give none, so the caller has to deal with that case first.
    const auto found = std::find_if(holders.begin(), holders.end(), [&](std::uint32_t holder) {
        return !trustedHolder(holder, serviceUser);
    });
    return found == holders.end() ? std::nullopt : std::optional(*found);
}

Exchange endOfLine(RequestKind request, std::string line) {
    if (auto reply = acceptReply(request, line)) {
        return {Exchange::End::reply, std::move(reply)};
    }
    return {Exchange::End::notUnderstood, std::nullopt, std::move(line)};
}

// After an interruption or the timeout: a reply that has come meanwhile still counts, and a
// connection the service has closed is told apart from one it keeps.
Exchange afterWaitEnded(platform::ControlPortConnection& connection, RequestKind request, Exchange ended) {
    // The deadline is the present moment, so this adds no further wait; the hourly tick and empty
    // callback are there only to fill the parameters. No interrupt descriptor is passed, so a
    // signal cannot cut this last look short.
    const auto last = connection.receiveLine(Clock::now(), std::chrono::hours(1), [](Clock::duration) {});
    switch (last.kind) {
        case platform::ControlPortConnection::Reply::Kind::line:
            return endOfLine(request, last.line);
        case platform::ControlPortConnection::Reply::Kind::closedWithoutLine:
            ended.closedByService = true;
            break;
        // Nothing more was learnt, so the timeout or interruption stands as it was.
        default:
            break;
    }
    return ended;
}

// Sends the line when a trusted user holds the control port; what kept it from going out,
// if anything. The line is overwritten when this returns.
Exchange sendToTrustedHolder(platform::ControlPortConnection& connection, const ClientOptions& options,
                             const platform::Secret line) {
    // Unreachable with error 0 is the starting value and doubles as the mark for "sent": each
    // failure below changes the end or the error, and a successful send leaves both alone.
    // exchangeRequest relies on this pair.
    Exchange notSent{Exchange::End::unreachable};
    // The order matters: the holder can be asked for only once connected, and the line, which may
    // carry a password, must not go out before all holders have passed.
    if (const int error = connection.open(platform::Settings().listenAddress, options.port); error != 0) {
        notSent.error = error;
    } else if (const auto holders = connection.holderUserIds(); holders.empty()) {
        notSent.end = Exchange::End::holderUnknown;
    } else if (const auto stranger = untrustedHolder(holders, options.serviceUser)) {
        notSent.end = Exchange::End::notTheService;
        notSent.holder = *stranger;
    } else {
        notSent.error = connection.send(line.reveal());
    }
    return notSent;
}

}  // namespace

bool trustedHolder(std::uint32_t userId, const std::string& serviceUser) {
    // Root is accepted without looking up the service user's name.
    return userId == 0 || platform::userIdNamed(serviceUser) == userId;
}

Exchange exchangeRequest(const ClientOptions& options, RequestKind request, platform::Secret line,
                         const ExchangeWait& wait) {
    platform::ControlPortConnection connection;
    const Exchange notSent = sendToTrustedHolder(connection, options, std::move(line));
    // Anything but the untouched starting value means the request did not go out, and is already
    // the final result.
    if (notSent.end != Exchange::End::unreachable || notSent.error != 0) {
        return notSent;
    }

    // Created only after the request is sent, and destroyed at whichever return ends the wait, so
    // the counter is gone before the caller prints the outcome.
    WaitingLine waitingLine(request, wait.showWaiting);
    // -1 stands for no descriptor, when the caller gave no interrupts.
    const int interruptDescriptor = wait.interrupts ? wait.interrupts->descriptor() : -1;
    // The timeout runs from here, so time spent connecting and sending does not count against it.
    // The one-second tick drives the counter.
    const auto reply = connection.receiveLine(
        Clock::now() + wait.timeout, std::chrono::seconds(1),
        [&](Clock::duration waited) { waitingLine.show(waited); }, interruptDescriptor);
    switch (reply.kind) {
        case platform::ControlPortConnection::Reply::Kind::line:
            return endOfLine(request, reply.line);
        case platform::ControlPortConnection::Reply::Kind::timedOut:
            return afterWaitEnded(connection, request, {Exchange::End::timedOut});
        case platform::ControlPortConnection::Reply::Kind::interrupted: {
            Exchange interrupted{Exchange::End::interrupted};
            // wait.interrupts is used without a test, which relies on receiveLine reporting an
            // interruption only when it was given a descriptor. Taking the signal yields its
            // number, or 0 when none is pending.
            interrupted.signal = wait.interrupts->take().value_or(0);
            return afterWaitEnded(connection, request, interrupted);
        }
        // A close during the normal wait is an end of its own; closedByService is set only when
        // the close is found after a timeout or interruption.
        case platform::ControlPortConnection::Reply::Kind::closedWithoutLine:
            return {Exchange::End::closedWithoutReply};
        case platform::ControlPortConnection::Reply::Kind::failed:
            break;
    }
    // Reached only by the failed kind, the one whose error is passed on from the reply.
    Exchange failed{Exchange::End::failed};
    failed.error = reply.error;
    return failed;
}

}  // namespace client
