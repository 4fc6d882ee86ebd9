// JAProcessInfo: a snapshot of the service's own processes, asked by command name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "platform/process_table.h"

namespace tunnel {

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// The record buffer of one snapshot, allocated by getBSDProcessList and freed by its owner.
using ProcessRecordBuffer = std::unique_ptr<platform::ProcessRecord[], FreeDeleter>;

// A snapshot of the service's own processes in the system's process table (those whose
// real user id is the one the service runs as), asked by command name. Another user's
// process is neither listed, found nor killed, whatever its name. Each use makes a new
// instance and refreshes it explicitly; a snapshot never changes by itself.
class JAProcessInfo {
public:
    // Reads, and signals through, the given table; logs to the given sink.
    explicit JAProcessInfo(platform::ProcessTable& table = platform::processTable(),
                           platform::LogSink& log = platform::systemLog())
        : table_(table), log_(log) {}

    std::int32_t numberOfProcesses() const { return numberOfProcesses_; }
    void setNumberOfProcesses(std::int32_t count) { numberOfProcesses_ = count; }

    // Fills *procList with one record per process (every user's) and *procCount with their number.
    // *procList must hold no buffer. Gives 0, or the system's error number (ENOMEM when
    // memory runs out), in which case *procList stays empty and *procCount 0.
    std::int32_t getBSDProcessList(ProcessRecordBuffer* procList, std::size_t* procCount);

    // Replaces the snapshot by a new one; after a failure no snapshot is left.
    void obtainFreshProcessList();

    bool findProcessWithName(const std::string& name) const;
    // Sends SIGKILL to the process whose id the snapshot holds for the name (the last of
    // several of that name); whether the signal was sent.
    bool killProcessWithName(const std::string& name);
    // The process id the snapshot holds for the name, 0 when it holds none.
    std::int32_t getProcessPID(const std::string& name) const;

    // The command name of every process of the snapshot, in the system's order.
    const std::optional<std::vector<std::string>>& processList() const { return processList_; }

private:
    platform::ProcessTable& table_;
    platform::LogSink& log_;
    std::int32_t numberOfProcesses_ = -1;
    std::optional<std::vector<std::string>> processList_;
    std::optional<std::unordered_map<std::string, platform::ProcessRecord>> dict_;
};

}  // namespace tunnel
