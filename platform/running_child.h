// A tunnel process followed until its end: a started child, or one adopted from an earlier run.
#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/process_handle.h"
#include "platform/settings.h"

namespace platform {

class Timer;

// A process the service launched, followed until its end: a child of this run of the service
// (its end seen when the reaper has reaped it), or one that an earlier run launched and this
// one adopted (its end seen through its process handle). Every signal goes through a process
// handle opened on that very process, so none reaches a process that took over its id.
// Everything runs on the main run loop.
class RunningChild : public std::enable_shared_from_this<RunningChild> {
public:
    // Follows the child with this id; the reaper must be running for its exit to be seen.
    static std::shared_ptr<RunningChild> follow(std::int32_t processId);
    // Follows a process that is not the service's child, through a handle on it.
    static std::shared_ptr<RunningChild> adopt(ProcessHandle handle);

    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    std::int32_t processId() const { return processId_; }
    // When it started (clock ticks after the system's start); none when no handle could be had.
    std::optional<std::uint64_t> startTime() const;
    // Whether it runs: its end has not been reported, and its handle does not show it ended
    // (a child that has exited shows so before the reaper has reaped it).
    bool isRunning() const;
    // How it ended, in plain words ("exited with status 3", "was killed by signal 9 (Killed)";
    // "has ended" for an adopted process, whose status only its parent learns).
    std::string exitDescription() const;

    // Sends the signal while the process runs; whether it was sent. A failure is logged to the
    // given sink.
    bool sendSignal(int signalNumber, LogSink& log = systemLog());
    // Kills the process unless it has ended within the grace period. A kill already
    // arranged keeps its earlier moment.
    void killIfStillRunningAfter(Duration grace);
    // Asks the process to end (SIGTERM) and kills it unless it has ended within the grace period.
    void askToEndWithin(Duration grace);
    // Calls back once the process has ended (at once when it already has).
    void onExit(std::function<void()> callback);

private:
    RunningChild(std::int32_t processId, std::optional<ProcessHandle> handle);
    void watchEndDescriptor();
    void ended(std::optional<int> waitStatus);

    std::int32_t processId_;
    std::optional<ProcessHandle> handle_;
    bool running_ = true;
    std::optional<int> waitStatus_;                             // a child's, once reaped
    std::unique_ptr<asio::posix::stream_descriptor> endWatch_;  // an adopted process's end
    std::shared_ptr<Timer> killTimer_;
    std::vector<std::function<void()>> exitCallbacks_;
};

}  // namespace platform
