// The identity of the running system boot, which a process id and start time are relative to.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The kernel's random id of this boot (/proc/sys/kernel/random/boot_id), without its line
// end; none when it cannot be read.
std::optional<std::string> readBootId();

}  // namespace platform
