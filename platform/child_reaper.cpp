// Reaps exited children on SIGCHLD and tells whoever waits for one of them.
#include "platform/child_reaper.h"

#include <sys/wait.h>

#include <asio/signal_set.hpp>
#include <csignal>
#include <memory>
#include <unordered_map>

#include "platform/run_loop.h"
#include "platform/signals.h"

namespace platform {

namespace {

// Made after the run loop, so that it is destroyed before the run loop at exit.
std::shared_ptr<asio::signal_set>& childSignalSet() {
    mainRunLoop();
    static std::shared_ptr<asio::signal_set> childSignals;
    return childSignals;
}

// The children someone waits for, each with what to call when it has been reaped.
std::unordered_map<std::int32_t, std::function<void(int)>>& exitWatchers() {
    mainRunLoop();
    static std::unordered_map<std::int32_t, std::function<void(int)>> watchers;
    return watchers;
}

void reapExitedChildren() {
    int status = 0;
    pid_t processId = 0;
    while ((processId = ::waitpid(-1, &status, WNOHANG)) > 0) {
        const auto watcher = exitWatchers().find(processId);
        if (watcher == exitWatchers().end()) {
            continue;
        }
        const auto onExit = std::move(watcher->second);
        exitWatchers().erase(watcher);
        onExit(status);
    }
}

// Each wait renews itself while reaping goes on. Reaping may stop while a wait that has
// already completed is queued on the run loop, or from a watcher called by the reaping itself:
// that wait then ends, reaping nothing more and waiting on no set, neither a gone one nor one
// made since.
void awaitNextExit(const std::weak_ptr<asio::signal_set>& reaping) {
    const auto childSignals = reaping.lock();
    if (!childSignals) {
        return;
    }
    childSignals->async_wait([reaping](const std::error_code& error, int) {
        if (error || reaping.expired()) {
            return;
        }
        reapExitedChildren();
        awaitNextExit(reaping);
    });
}

}  // namespace

void startReapingChildren() {
    auto& childSignals = childSignalSet();
    if (childSignals) {
        return;
    }
    childSignals = std::make_shared<asio::signal_set>(mainRunLoop(), SIGCHLD);
    // Only exits wake the reaper, not children that stop or continue.
    addSignalHandlerFlags(SIGCHLD, SA_RESTART | SA_NOCLDSTOP);
    awaitNextExit(childSignals);
    postToMainRunLoop(reapExitedChildren);
}

void notifyWhenChildExits(std::int32_t processId, std::function<void(int waitStatus)> onExit) {
    exitWatchers()[processId] = std::move(onExit);
}

void stopReapingChildren() {
    childSignalSet().reset();
}

}  // namespace platform
