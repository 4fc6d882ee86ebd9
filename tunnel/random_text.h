// Random alphanumeric text, for the management password of each launch.
#pragma once

#include <cstdint>
#include <string>

namespace tunnel {

// `length` characters drawn independently from a-z, A-Z and 0-9 with the system's
// cryptographic random source; the empty text for a length of 0 or less.
std::string randomAlphanumericStringWithLength(std::int64_t length);

}  // namespace tunnel
