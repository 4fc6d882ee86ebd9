#pragma once

#include "tunnel/tunnel_launcher.h"

namespace control {

// Gives a freshly launched tunnel its management client: a new connection in
// currentConnection, with the latest request's credentials, the launch's password and the
// tunnel's process; the tunnel's output goes to the log.
class ConnectionHandOver : public tunnel::ManagementHandOver {
public:
    void createConnection(const std::string& managementPassword, tunnel::StartedTunnel tunnel) override;
    void connect() override;
};

}  // namespace control
