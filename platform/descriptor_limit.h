// The process's limit on open descriptors.
#pragma once

#include <cstdint>

namespace platform {

// The soft limit on open descriptors before and after an attempt to raise it.
struct DescriptorLimit {
    std::uint64_t before = 0;  // the soft limit found
    std::uint64_t soft = 0;    // the soft limit now
    std::uint64_t hard = 0;
    int error = 0;  // 0, or why the limits could not be read or set
};

// Raises the soft limit on open descriptors to the hard limit, so that many clients can wait
// at once, and tells the limits before and after; when the system refuses, the limit stays as
// it was and `error` says why.
DescriptorLimit raiseDescriptorLimit();

}  // namespace platform
