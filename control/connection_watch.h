// The watch of a CONNECT that waits for its answer.
#pragma once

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
// deferred reply. It is answered "OK" as soon as OpenVPN reports that CONNECT's tunnel up,
// and with the failure reply as soon as the tunnel has ended (its process gone, or OpenVPN
// reporting its end), or when the time limit of the settings has passed; the failure reply
// also ends the tunnel. It looks again at each event of the tunnel's connection.
class ConnectionWatch {
public:
    explicit ConnectionWatch(const platform::Settings& settings);
    // A watch still pending stops; its client is left as it is.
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

    // Looks at the tunnel: answers when it is up or has ended.
    void check_connection();

    bool isPending() const;

private:
    class Follower;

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
    std::shared_ptr<platform::Timer> timeLimit_;
    std::shared_ptr<Follower> follower_;  // told of the connection's events
};

}  // namespace control
