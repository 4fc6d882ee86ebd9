// The tunnel program's own output, logged line by line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/line_splitter.h"

namespace management {

// The handler that logs each line the tunnel program writes on its standard output and
// standard error, its first line included, as "openvpn[PID]: ...", read as ISO Latin-1, with
// the management password masked. (The lines reach it cut at the settings' outputLineLimit.)
platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const std::string& managementPassword);

}  // namespace management
