// The tunnel program's own output, logged line by line.
#pragma once

#include "platform/file_handle.h"

#include <cstdint>
#include <string>

namespace management {

// Logs each line the tunnel program writes on its standard output and standard error as
// "openvpn[PID]: ...", read as ISO Latin-1, cut at the configured length, with the
// management password masked. Reads on the run loop until the program closes them.
void logTunnelOutput(std::int32_t processId, platform::FileHandle output, platform::FileHandle errors,
                     const std::string& managementPassword);

}  // namespace management
