// Whether a user belongs to a group, primary or supplementary.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether the user with this id belongs to the named group, as its primary group or a
// supplementary one, looked up in the system's user and group databases now. False when
// the group or the user is not known there.
bool userBelongsToGroup(std::uint32_t userId, const std::string& groupName);

}  // namespace platform
