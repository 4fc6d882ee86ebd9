// The time of day, as reported to clients.
#pragma once

#include <cstdint>

namespace platform {

// Whole seconds since the epoch (1970-01-01 00:00 UTC).
std::int64_t secondsSinceEpoch();

}  // namespace platform
