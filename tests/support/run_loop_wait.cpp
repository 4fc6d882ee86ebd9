// Runs the main run loop for a test until a condition holds or nothing is left.
#include "support/run_loop_wait.h"

#include "platform/run_loop.h"

namespace testsupport {

bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto& loop = platform::mainRunLoop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        loop.restart();
        if (loop.run_one_for(deadline - now) == 0 && loop.stopped()) {
            return condition();
        }
    }
    return true;
}

bool drainRunLoop(std::chrono::milliseconds limit) {
    auto& loop = platform::mainRunLoop();
    loop.restart();
    loop.run_for(limit);
    return loop.stopped();
}

}  // namespace testsupport
