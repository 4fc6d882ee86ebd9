// Following one child process: its exit, the signals sent to it and its forced end.
#include "platform/running_child.h"

#include "platform/child_reaper.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/timer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <utility>

namespace platform {

std::shared_ptr<RunningChild> RunningChild::follow(std::int32_t processId) {
    std::shared_ptr<RunningChild> child(new RunningChild(processId));
    notifyWhenChildExits(processId, [weakChild = std::weak_ptr<RunningChild>(child)](int waitStatus) {
        if (const auto followed = weakChild.lock()) {
            followed->exited(waitStatus);
        }
    });
    return child;
}

std::string RunningChild::exitDescription() const {
    if (!waitStatus_) {
        return "is still running";
    }
    if (WIFEXITED(*waitStatus_)) {
        return fmt::format("exited with status {}", WEXITSTATUS(*waitStatus_));
    }
    if (WIFSIGNALED(*waitStatus_)) {
        return fmt::format("was killed by signal {} ({})", WTERMSIG(*waitStatus_), ::strsignal(WTERMSIG(*waitStatus_)));
    }
    return "ended";
}

bool RunningChild::sendSignal(int signalNumber) {
    if (!isRunning()) {
        return false;
    }
    if (::kill(processId_, signalNumber) != 0) {
        const int error = errno;
        logf("could not send signal {} to process {}: {}", signalNumber, processId_, errorText(error));
        return false;
    }
    return true;
}

void RunningChild::killIfStillRunningAfter(Duration grace) {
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

void RunningChild::onExit(std::function<void()> callback) {
    if (isRunning()) {
        exitCallbacks_.push_back(std::move(callback));
    } else {
        callback();
    }
}

void RunningChild::exited(int waitStatus) {
    waitStatus_ = waitStatus;
    if (killTimer_) {
        killTimer_->invalidate();
    }
    for (const auto& callback : std::exchange(exitCallbacks_, {})) {
        callback();
    }
}

}  // namespace platform
