#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tunnel {

// What the launcher hands over to the management client once the tunnel program runs.
class ManagementHandOver {
public:
    virtual ~ManagementHandOver() = default;
    // Makes the connection that drives the new tunnel through its management interface,
    // with the request's credentials and this launch's management password.
    virtual void createConnection(const std::string& managementPassword) = 0;
    // Tells that connection to connect.
    virtual void connect() = 0;
};

// The tunnel program's arguments: the head (the text "(null)" when there is none), the
// options that put the management interface in place and the configuration file, split
// at every blank.
std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head);

// Starts the tunnel program from the installation directory, hands it a new management
// password on its standard input, waits (for a limited time) for its first line of output,
// and then hands over to the management client. Holds the caller for the whole launch. A
// program that cannot be started is logged and the launch goes on.
void launchTunnel(const std::vector<std::string>& arguments, ManagementHandOver& handOver);

}  // namespace tunnel
