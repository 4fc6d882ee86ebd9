// The kernel's index of a network device, by its name.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The index of the network device of that name; none when there is no such device.
std::optional<int> networkInterfaceIndex(const std::string& name);

}  // namespace platform
