// One request to the service and how it ended, sent only once the port's holder is trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client_options.h"
#include "client/reply_acceptance.h"
#include "platform/secret.h"

namespace platform {
class InterruptSignals;
}

namespace client {

// How one request to the service ended.
struct Exchange {
    enum class End {
        reply,               // a reply the protocol lists for the request
        notUnderstood,       // a line it does not list for it (in `received`)
        notTheService,       // a user other than root and the service user holds the port: nothing sent
        holderUnknown,       // the kernel could not tell who holds the port: nothing sent
        unreachable,         // no connection, or the request could not be sent (`error`)
        closedWithoutReply,  // the service closed the connection without a reply
        timedOut,            // no reply within the time allowed
        interrupted,         // a signal (`signal`) came before the reply
        failed,              // reading the reply failed (`error`)
    };
    End end;
    std::optional<ServiceReply> reply = std::nullopt;
    std::string received = {};
    std::uint32_t holder = 0;
    int error = 0;
    int signal = 0;
    // For interrupted and timedOut: the service had already closed the connection.
    bool closedByService = false;
};

// How long to wait for the reply, and what may cut the wait short.
struct ExchangeWait {
    std::chrono::milliseconds timeout;
    platform::InterruptSignals* interrupts = nullptr;
    bool showWaiting = false;  // the seconds waited, on standard error when it is a terminal
};

// Connects to the control port on 127.0.0.1, finds out which user holds it and, only when
// that is root or options.serviceUser, sends `line` and waits for the reply. `line` is
// overwritten as soon as it has been sent (or once it is clear it will not be).
Exchange exchangeRequest(const ClientOptions& options, RequestKind request, platform::Secret line,
                         const ExchangeWait& wait);

// Whether the user id may hold the control port: root, or the service user (a name the
// system does not know counts for no one).
bool trustedHolder(std::uint32_t userId, const std::string& serviceUser);

}  // namespace client
