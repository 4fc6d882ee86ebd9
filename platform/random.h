// Random values from the system's cryptographic source.
#pragma once

#include <cstdint>

namespace platform {

// A uniformly distributed value from the system's cryptographic random source. The
// service stops when that source is not available rather than make guessable values.
std::uint32_t randomUInt32();

}  // namespace platform
