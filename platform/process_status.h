// What /proc tells of one process: its stat line and its real user id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What /proc/<pid>/stat and /proc/<pid>/status tell of one process.
struct ProcessStat {
    std::string commandName;  // as the kernel shortens it (15 characters)
    char state;               // 'Z' for a zombie, 'X' for a dead process
    std::uint64_t startTime;  // clock ticks after the system's start
};

// None when the process has gone (or the file cannot be read).
std::optional<ProcessStat> readProcessStat(std::int32_t processId);

// The real user id, which says whose process it is: a set-user-id program keeps the real id
// of the user who started it. None when the process has gone.
std::optional<std::uint32_t> readRealUserId(std::int32_t processId);

}  // namespace platform
