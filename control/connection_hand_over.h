// Gives a freshly launched tunnel its management client, in the service's current connection.
#pragma once

#include "platform/settings.h"
#include "tunnel/tunnel_launcher.h"

#include <memory>
#include <optional>
#include <string>

namespace management {
class VPN_connection;
}

namespace control {

// Gives a freshly launched tunnel its management client: a new connection in the service's
// current connection (the slot given), with the request's credentials, the launch's
// password and the tunnel's process; the tunnel's output goes to the log.
class ConnectionHandOver : public tunnel::ManagementHandOver {
public:
    ConnectionHandOver(std::shared_ptr<management::VPN_connection>& currentConnection,
                       const platform::Settings& settings, std::optional<std::string> username,
                       std::optional<std::string> password);
    ~ConnectionHandOver() override;
    ConnectionHandOver(const ConnectionHandOver&) = delete;
    ConnectionHandOver& operator=(const ConnectionHandOver&) = delete;

    void createConnection(const std::string& managementPassword, tunnel::StartedTunnel tunnel) override;
    void connect() override;

private:
    std::shared_ptr<management::VPN_connection>& currentConnection_;
    const platform::Settings& settings_;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
};

}  // namespace control
