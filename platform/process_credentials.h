// Who a process is and what it may do, as /proc/<pid>/status tells: ids, capabilities, no_new_privs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The credentials lines of /proc/<pid>/status.
struct ProcessCredentials {
    std::array<std::uint32_t, 4> userIds{};   // real, effective, saved, file system
    std::array<std::uint32_t, 4> groupIds{};  // likewise
    std::uint64_t inheritable = 0;            // capability sets, one bit per capability
    std::uint64_t permitted = 0;
    std::uint64_t effective = 0;
    std::uint64_t bounding = 0;
    std::uint64_t ambient = 0;
    bool noNewPrivileges = false;
};

// The credentials in the text of a /proc/<pid>/status file; none when a line is missing or
// does not read as the kernel writes it.
std::optional<ProcessCredentials> parseProcessCredentials(std::string_view statusText);

// The credentials of a live process (0: the calling process); none when it has gone.
std::optional<ProcessCredentials> readProcessCredentials(std::int32_t processId = 0);

// The bit of one capability (a CAP_... number) in a capability set.
constexpr std::uint64_t capabilityBit(unsigned capability) {
    return std::uint64_t{1} << capability;
}

}  // namespace platform
