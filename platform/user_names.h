// Looking up a user name in the system's user database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The user id of the named user; none when the system does not know the name.
std::optional<std::uint32_t> userIdNamed(const std::string& name);

}  // namespace platform
