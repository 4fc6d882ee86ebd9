// A started child process followed until the reaper reports its exit.
#pragma once

#include "platform/settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Timer;

// A child of the service, followed from its start until it has exited and been reaped.
// Signals reach it only while it has not been reaped, so never another process that took
// over its id. Everything runs on the main run loop.
class RunningChild : public std::enable_shared_from_this<RunningChild> {
public:
    // Follows the child with this id; the reaper must be running for its exit to be seen.
    static std::shared_ptr<RunningChild> follow(std::int32_t processId);

    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    std::int32_t processId() const { return processId_; }
    bool isRunning() const { return !waitStatus_; }
    // How it ended, in plain words ("exited with status 3", "was killed by signal 9 (Killed)").
    std::string exitDescription() const;

    // Sends the signal while the child runs; whether it was sent.
    bool sendSignal(int signalNumber);
    // Kills the child unless it has exited within the grace period. A kill already
    // arranged keeps its earlier moment.
    void killIfStillRunningAfter(Duration grace);
    // Calls back once the child has exited (at once when it already has).
    void onExit(std::function<void()> callback);

private:
    explicit RunningChild(std::int32_t processId) : processId_(processId) {}
    void exited(int waitStatus);

    std::int32_t processId_;
    std::optional<int> waitStatus_;
    std::shared_ptr<Timer> killTimer_;
    std::vector<std::function<void()>> exitCallbacks_;
};

}  // namespace platform
