// Launching the tunnel program and relaying its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_splitter.h"
#include "platform/log.h"
#include "platform/running_child.h"
#include "platform/runtime_directory.h"
#include "platform/secret.h"
#include "platform/settings.h"

namespace tunnel {

// The tunnel program once started: its process (none when it could not be started) and this
// launch's management password, which only the management client may be given.
struct StartedTunnel {
    std::shared_ptr<platform::RunningChild> process;
    platform::Secret managementPassword;
};

// What takes the lines the program writes: the handler, and how many bytes of each line it
// is to be given (the rest of a longer line is dropped).
struct OutputLineRelay {
    platform::LineSplitter::LineHandler onLine;
    std::size_t bytesKept;
    std::function<void()> onStreamEnd;  // once for each of the two streams, at its end
};

// Makes the relay of each line the program writes on its standard output and standard
// error, first line included, given its process id and the management password (which the
// handler must never let through).
using OutputRelay =
    std::function<OutputLineRelay(std::int32_t processId, const platform::Secret& managementPassword)>;

// The tunnel program's arguments: the head (the text "(null)" when there is none), the
// options that put the management interface in place and the configuration file, split
// at every blank.
std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head,
                                              const platform::Settings& settings,
                                              platform::LogSink& log = platform::systemLog());

// Starts the tunnel program from the installation directory, hands it a new management
// password on its standard input and relays its output through `relay` for as long as it
// writes, and records its process in the runtime directory. Returns at once with the started
// tunnel; the program then connects to the management socket of the settings, which must be
// listening already. A program that cannot be started is logged (the started tunnel then has
// no process).
StartedTunnel launchTunnel(const std::vector<std::string>& arguments, const platform::Settings& settings,
                           const platform::RuntimeDirectory& runtimeDirectory, const OutputRelay& relay,
                           platform::LogSink& log = platform::systemLog());

}  // namespace tunnel
