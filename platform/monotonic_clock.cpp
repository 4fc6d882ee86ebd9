// Reads the monotonic clock.
#include "platform/monotonic_clock.h"

namespace platform {

MonotonicClock::time_point monotonicNow() {
    return MonotonicClock::now();
}

}  // namespace platform
