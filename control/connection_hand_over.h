#pragma once

#include "tunnel/tunnel_launcher.h"

namespace control {

// Gives a freshly launched tunnel its management client: a new connection in
// currentConnection, with the latest request's credentials and the launch's password.
class ConnectionHandOver : public tunnel::ManagementHandOver {
public:
    void createConnection(const std::string& managementPassword) override;
    void connect() override;
};

}  // namespace control
