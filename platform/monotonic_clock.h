// The monotonic clock the run loop's timers count by.
#pragma once

#include <chrono>

namespace platform {

using MonotonicClock = std::chrono::steady_clock;

// Now, on the clock that no change of the time of day moves.
MonotonicClock::time_point monotonicNow();

}  // namespace platform
