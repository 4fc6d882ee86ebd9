// Process handles that a reused process id cannot redirect (pidfd, else a checked kill).
#include "platform/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/descriptor.h"
#include "platform/process_status.h"

namespace platform {

namespace {

// A pidfd is close-on-exec from the start.
int openProcessDescriptor(std::int32_t processId) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
#else
    (void)processId;
    errno = ENOSYS;
    return -1;
#endif
}

int signalThroughDescriptor(int descriptor, int signalNumber) {
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, descriptor, signalNumber, nullptr, 0) == 0 ? 0 : errno;
#else
    (void)descriptor;
    (void)signalNumber;
    return ENOSYS;
#endif
}

bool stillStartedAt(std::int32_t processId, std::uint64_t startTime) {
    const auto status = readProcessStat(processId);
    return status && status->startTime == startTime;
}

bool stillRunsSince(std::int32_t processId, std::uint64_t startTime) {
    const auto status = readProcessStat(processId);
    return status && status->startTime == startTime && status->state != 'Z' && status->state != 'X';
}

}  // namespace

std::optional<std::uint64_t> processStartTime(std::int32_t processId) {
    const auto status = readProcessStat(processId);
    return status ? std::optional<std::uint64_t>(status->startTime) : std::nullopt;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : processId_(other.processId_),
      startTime_(other.startTime_),
      descriptor_(std::exchange(other.descriptor_, -1)) {}

ProcessHandle::~ProcessHandle() {
    closeDescriptor(descriptor_);
}

// The handle is opened first and the start time checked afterwards: the process that had
// the id at the snapshot and still has it now had it all along, so the handle is on it.
int ProcessHandle::open(std::int32_t processId, std::uint64_t startTime,
                        std::optional<ProcessHandle>& handle) {
    const int descriptor = openProcessDescriptor(processId);
    if (descriptor < 0 && errno != ENOSYS) {
        return errno;
    }
    ProcessHandle opened(processId, startTime, descriptor);
    if (!stillStartedAt(processId, startTime)) {
        return ESRCH;
    }
    handle.emplace(std::move(opened));
    return 0;
}

bool ProcessHandle::hasEnded() const {
    if (descriptor_ < 0) {
        return !stillRunsSince(processId_, startTime_);
    }
    pollfd ended{descriptor_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
}

int ProcessHandle::sendSignal(int signalNumber) const {
    if (descriptor_ >= 0) {
        return signalThroughDescriptor(descriptor_, signalNumber);
    }
    // Without a handle a short window remains between this check and the signal.
    if (!stillStartedAt(processId_, startTime_)) {
        return ESRCH;
    }
    return ::kill(processId_, signalNumber) == 0 ? 0 : errno;
}

}  // namespace platform
