// The tunnel program's own output, logged line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line_splitter.h"
#include "platform/secret.h"

namespace management {

// How many bytes of each output line must be kept so that the line can be masked and then
// cut at `lineLimit`: a management password that begins before the cut is kept whole.
std::size_t tunnelOutputBytesKept(std::size_t lineLimit, std::string_view managementPassword);

// One output line as it is logged: the management password masked first, then cut at
// `lineLimit` bytes, so that a cut inside the password leaves none of it; read as ISO
// Latin-1. `keptLine` holds the line's first tunnelOutputBytesKept bytes (or all of it).
std::string tunnelOutputLogText(std::string_view keptLine, std::string_view managementPassword,
                                std::size_t lineLimit);

// The handler that logs each line the tunnel program writes on its standard output and
// standard error, its first line included, as "openvpn[PID]: ..." (see tunnelOutputLogText).
// It is to be given each line's first tunnelOutputBytesKept bytes.
platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const platform::Secret& managementPassword,
                                                       std::size_t lineLimit);

}  // namespace management
