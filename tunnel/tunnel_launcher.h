// Launching the tunnel program and handing it over to its management client.
#pragma once

#include "platform/file_handle.h"
#include "platform/running_child.h"
#include "platform/settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunnel {

// The tunnel program once started: its process (none when it could not be started) and
// the read ends of its standard output (after its first line) and standard error.
struct StartedTunnel {
    std::shared_ptr<platform::RunningChild> process;
    platform::FileHandle output;
    platform::FileHandle errors;
};

// What the launcher hands over to the management client once the tunnel program runs.
class ManagementHandOver {
public:
    virtual ~ManagementHandOver() = default;
    // Makes the connection that drives the new tunnel through its management interface,
    // with the request's credentials and this launch's management password, and gives it
    // the tunnel's process and output to follow.
    virtual void createConnection(const std::string& managementPassword, StartedTunnel tunnel) = 0;
    // Tells that connection to connect.
    virtual void connect() = 0;
};

// The tunnel program's arguments: the head (the text "(null)" when there is none), the
// options that put the management interface in place and the configuration file, split
// at every blank.
std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head,
                                              const platform::Settings& settings);

// Starts the tunnel program from the installation directory, hands it a new management
// password on its standard input, waits (for a limited time) for its first line of output,
// and then hands over the process and its output to the management client. Holds the caller for the whole launch. A
// program that cannot be started is logged and the launch goes on.
void launchTunnel(const std::vector<std::string>& arguments, ManagementHandOver& handOver,
                  const platform::Settings& settings);

}  // namespace tunnel
