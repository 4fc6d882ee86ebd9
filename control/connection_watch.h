// The watch of a CONNECT that waits for its answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "control/client_connection.h"
#include "platform/settings.h"

namespace management {
class VPN_connection;
}
namespace platform {
class Timer;
}

namespace control {

// The service's watch: at most one CONNECT's open client connection, waiting for its
// deferred reply, and a repeating timer whose tick answers it once that CONNECT's tunnel is
// up, or with the failure reply when the tunnel has ended or the countdown has run out; the
// failure reply also ends the tunnel.
class ConnectionWatch {
public:
    explicit ConnectionWatch(const platform::Settings& settings);
    // A watch still pending stops ticking; its client is left as it is.
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Hands a CONNECT's open client connection and the connection of the tunnel it launched
    // to a new watch. A watch still pending is closed first, without a reply.
    void start(const ClientConnection& client, std::shared_ptr<management::VPN_connection> connection);

    // Ends a pending watch that a newer CONNECT replaces: its client is closed without a
    // reply and its tunnel is ended. Does nothing when no watch is pending.
    void endPending();

    // Answers a pending watch with the failure reply now, and ends its tunnel.
    void answerPendingWithFailure();

    // One tick of the watch.
    void check_connection();

    bool isPending() const;
    // The countdown as the next tick will log it.
    std::int32_t triesLeft() const { return watchTriesLeft_; }

private:
    bool tunnelHasEnded() const;
    bool tunnelIsUp() const;
    void endTunnel();
    void sendFailureReply();
    void sendSuccessReply();
    void answerWithFailure();
    bool closeSuperseded();
    void finish();

    const platform::Settings& settings_;
    std::optional<ClientConnection> client_;                  // while a watch runs, its client
    std::shared_ptr<management::VPN_connection> connection_;  // and its tunnel's connection
    std::shared_ptr<platform::Timer> watchTimer_;
    std::int32_t watchTriesLeft_;
};

}  // namespace control
