// Driving the main run loop from a test: until a condition holds, or until it drains.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

using namespace std::chrono_literals;

// How long a test waits, by default, for what it awaits: only a hang takes this long, even on
// a machine busy with other work and under the sanitizers.
inline constexpr std::chrono::milliseconds kEventCeiling = 30s;

// Runs the main run loop, one handler at a time, until the condition holds, the loop
// runs out of work, or the time is up. True when the condition holds.
bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kEventCeiling);

// Runs the main run loop until nothing is left pending in it. True when it emptied in
// time; false means something (a socket, a timer) still waits for an event.
bool drainRunLoop(std::chrono::milliseconds limit = kEventCeiling);

}  // namespace testsupport
