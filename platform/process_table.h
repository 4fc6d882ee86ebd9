// The system's process table: records of running processes and signals sent to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// One process of a snapshot of the system's process table.
struct ProcessRecord {
    std::int32_t processId;
    // The command name as the system shortens it (15 characters on Linux), NUL-terminated.
    char commandName[16];
    // Whose process it is: its real user id, which a set-user-id program does not change.
    std::uint32_t realUserId;
    // When it started, in clock ticks after the system's start: with the id, it names this
    // process and no later one that is given the same id.
    std::uint64_t startTime;
};

// The user id the service runs as (its effective one): processes of this real user id are
// the service's own.
std::uint32_t serviceUserId();

// The system's process table and the signals sent to its processes, in the shape of
// sysctl(CTL_KERN, KERN_PROC, KERN_PROC_ALL) and kill(2).
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Without a buffer: sets `length` to the bytes the whole table needs now. With a
    // buffer of `length` bytes: fills it with one record per running process, in the
    // system's order, and sets `length` to the bytes filled. Gives 0, or an error number:
    // ENOMEM when the buffer has become too small since the length was asked.
    // A zombie or dead process is not running and has no record.
    virtual int fetchRecords(ProcessRecord* buffer, std::size_t& length) = 0;

    // Sends a signal to the process of a record, through a handle that only that process
    // answers to (a process that took its id later is not signalled). Gives 0, or an error
    // number: ESRCH when that process has gone.
    virtual int sendSignal(const ProcessRecord& process, int signalNumber) = 0;
};

// What /proc/<pid>/stat tells of one process: "pid (comm) state ...". The command name
// may itself hold blanks and parentheses, so it ends at the last ')'.
struct ProcessStatus {
    std::string_view commandName;
    char state;
};

// None when the line has no such shape.
std::optional<ProcessStatus> parseStatLine(std::string_view line);

// The system's process table.
ProcessTable& processTable();

}  // namespace platform
