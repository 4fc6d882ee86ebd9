// Process handles that a reused process id cannot redirect, and process start times.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// When the process with this id started, in clock ticks after the system's start; none
// when no process (zombies included) has the id. With the id it names one process for good.
std::optional<std::uint64_t> processStartTime(std::int32_t processId);

// A handle on one process that stays with that process: once it has ended, a signal through
// the handle reaches nothing, even after its id has been given to another process. It is a
// pidfd on Linux; where the system has none (ENOSYS), the id, checked again before each signal.
class ProcessHandle {
public:
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) = delete;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // A handle on the process that has the id now, provided it is the one that started at
    // startTime. Gives 0, or an error number (ESRCH when the id names no process or another
    // one); `handle` is set only on success.
    static int open(std::int32_t processId, std::uint64_t startTime, std::optional<ProcessHandle>& handle);

    // Gives 0, or an error number (ESRCH once the process has ended).
    int sendSignal(int signalNumber) const;

    std::int32_t processId() const { return processId_; }
    std::uint64_t startTime() const { return startTime_; }
    // Whether the process has ended (a zombie has).
    bool hasEnded() const;
    // A descriptor that becomes readable once the process has ended; -1 where the system
    // has no process handles. It stays the handle's.
    int endDescriptor() const { return descriptor_; }

private:
    ProcessHandle(std::int32_t processId, std::uint64_t startTime, int descriptor)
        : processId_(processId), startTime_(startTime), descriptor_(descriptor) {}

    std::int32_t processId_;
    std::uint64_t startTime_;
    int descriptor_;  // -1 where the system has no process handles
};

}  // namespace platform
