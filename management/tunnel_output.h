// The tunnel program's own output, logged line by line.
#pragma once

#include "platform/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace management {

// Logs each line the tunnel program writes on its standard output and standard error as
// "openvpn[PID]: ...", read as ISO Latin-1, cut at lineLimit bytes, with the management
// password masked. Reads on the run loop until the program closes them.
void logTunnelOutput(std::int32_t processId, platform::FileHandle output, platform::FileHandle errors,
                     const std::string& managementPassword, std::size_t lineLimit);

}  // namespace management
