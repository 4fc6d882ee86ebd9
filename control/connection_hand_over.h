#pragma once

#include "tunnel/tunnel_launcher.h"

#include <optional>
#include <string>

namespace control {

// Gives a freshly launched tunnel its management client: a new connection in
// currentConnection, with the request's credentials and the launch's password.
class ConnectionHandOver : public tunnel::ManagementHandOver {
public:
    ConnectionHandOver(std::optional<std::string> username, std::optional<std::string> password);
    ~ConnectionHandOver() override;
    ConnectionHandOver(const ConnectionHandOver&) = delete;
    ConnectionHandOver& operator=(const ConnectionHandOver&) = delete;

    void createConnection(const std::string& managementPassword) override;
    void connect() override;

private:
    std::optional<std::string> username_;
    std::optional<std::string> password_;
};

}  // namespace control
