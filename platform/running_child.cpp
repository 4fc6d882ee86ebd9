// Following one tunnel process: its end, the signals sent to it and its forced end.
#include "platform/running_child.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/child_reaper.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/timer.h"

namespace platform {

namespace {

// The child is not reaped before the reaper is told of it, so the id is still its own here.
std::optional<ProcessHandle> openHandleOnChild(std::int32_t processId) {
    std::optional<ProcessHandle> handle;
    // The start time is looked up first because open takes it together with the id, so the handle
    // is asked for one particular process and not just a number. With no start time to be had,
    // open is not tried and the failure counts as ESRCH.
    const auto startTime = processStartTime(processId);
    const int error = startTime ? ProcessHandle::open(processId, *startTime, handle) : ESRCH;
    if (error != 0) {
        // Not fatal: the child is still followed through the reaper, but with handle_ empty
        // sendSignal returns false even while it runs.
        logf("no handle on process {} ({}): it cannot be signalled", processId, errorText(error));
    }
    return handle;
}

// How a child that has exited ended, while the reaper has not reaped it yet (the child stays
// waitable); none for a process that is not the service's child.
std::optional<int> peekWaitStatus(std::int32_t processId) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the reaper to collect. With WNOHANG, waitid also returns
    // 0 when the child has not exited yet; si_pid then stays 0, which the comparison turns away.
    if (::waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != processId) {
        return std::nullopt;
    }
    // Packs the result the way wait() reports it, so that exitDescription reads both sources with
    // the same macros: exit status 3 becomes 0x0300, signal 9 becomes 0x0009.
    return info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : W_EXITCODE(0, info.si_status);
}

}  // namespace

RunningChild::RunningChild(std::int32_t processId, std::optional<ProcessHandle> handle)
    : processId_(processId), handle_(std::move(handle)) {}

RunningChild::~RunningChild() = default;

std::shared_ptr<RunningChild> RunningChild::follow(std::int32_t processId) {
    std::shared_ptr<RunningChild> child(new RunningChild(processId, openHandleOnChild(processId)));
    // The weak pointer keeps the reaper's callback from prolonging the object's life; once its
    // owners have let go, the exit is ignored here.
    notifyWhenChildExits(processId, [weakChild = std::weak_ptr<RunningChild>(child)](int waitStatus) {
        if (const auto followed = weakChild.lock()) {
            followed->ended(waitStatus);
        }
    });
    return child;
}

std::shared_ptr<RunningChild> RunningChild::adopt(ProcessHandle handle) {
    // Read before the handle is moved from on the next line.
    const std::int32_t processId = handle.processId();
    std::shared_ptr<RunningChild> process(new RunningChild(processId, std::move(handle)));
    if (process->handle_->hasEnded()) {
        process->ended(std::nullopt);
    } else {
        // Called here and not in the constructor, since weak_from_this works only once a
        // shared_ptr owns the object.
        process->watchEndDescriptor();
    }
    return process;
}

// Where the system has no process handles, an adopted process's end is seen only when a
// signal to it finds it gone.
void RunningChild::watchEndDescriptor() {
    // The stream descriptor closes what it is given, so it gets a duplicate and handle_ keeps its
    // own.
    const int descriptor = ::fcntl(handle_->endDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        return;
    }
    endWatch_ = std::make_unique<asio::posix::stream_descriptor>(mainRunLoop(), descriptor);
    endWatch_->async_wait(asio::posix::descriptor_base::wait_read,
                          [weakProcess = weak_from_this()](const std::error_code& error) {
                              const auto process = weakProcess.lock();
                              // Destroying endWatch_ cancels the wait, which then arrives as an
                              // error and must not count as the process's end.
                              if (!error && process) {
                                  process->ended(std::nullopt);
                              }
                          });
}

std::optional<std::uint64_t> RunningChild::startTime() const {
    return handle_ ? std::optional(handle_->startTime()) : std::nullopt;
}

bool RunningChild::isRunning() const {
    return running_ && !(handle_ && handle_->hasEnded());
}

std::string RunningChild::exitDescription() const {
    if (isRunning()) {
        return "is still running";
    }
    // Until the reaper reports, the status is peeked at; an adopted process yields none either
    // way.
    const auto status = waitStatus_ ? waitStatus_ : peekWaitStatus(processId_);
    if (!status) {
        return "has ended";
    }
    if (WIFEXITED(*status)) {
        return fmt::format("exited with status {}", WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return fmt::format("was killed by signal {} ({})", WTERMSIG(*status), ::strsignal(WTERMSIG(*status)));
    }
    return "ended";
}

bool RunningChild::sendSignal(int signalNumber, LogSink& log) {
    if (!isRunning() || !handle_) {
        return false;
    }
    if (const int error = handle_->sendSignal(signalNumber); error != 0) {
        logf(log, "could not send signal {} to process {}: {}", signalNumber, processId_, errorText(error));
        if (error == ESRCH) {
            // Runs the exit callbacks before sendSignal returns, so callers must be ready for
            // them.
            ended(std::nullopt);  // gone, though its end has not been reported yet
        }
        return false;
    }
    return true;
}

void RunningChild::killIfStillRunningAfter(Duration grace) {
    // killTimer_ is never reset, so a second call changes nothing, even with a shorter grace.
    if (!isRunning() || killTimer_) {
        return;
    }
    killTimer_ = Timer::scheduleOnce(grace, {}, [weakChild = weak_from_this()](Timer&) {
        const auto child = weakChild.lock();
        if (child && child->isRunning()) {
            logf("process {} still running after it was asked to end; killing it", child->processId_);
            child->sendSignal(SIGKILL);
        }
    });
}

void RunningChild::askToEndWithin(Duration grace) {
    sendSignal(SIGTERM);
    killIfStillRunningAfter(grace);
}

void RunningChild::onExit(std::function<void()> callback) {
    // Tests running_, not isRunning(): a callback added after the exit but before its report is
    // queued, and ended() runs it.
    if (running_) {
        exitCallbacks_.push_back(std::move(callback));
    } else {
        callback();
    }
}

// Can run twice for a child: from sendSignal without a status, then from the reaper with it. The
// second call fills in waitStatus_ and finds the earlier callbacks already taken.
void RunningChild::ended(std::optional<int> waitStatus) {
    running_ = false;
    waitStatus_ = waitStatus;
    if (killTimer_) {
        killTimer_->invalidate();
    }
    // The list is taken out first, so the loop touches no member while a callback calls onExit or
    // drops the last owner.
    for (const auto& callback : std::exchange(exitCallbacks_, {})) {
        callback();
    }
}

}  // namespace platform
