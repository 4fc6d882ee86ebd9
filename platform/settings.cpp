// Scales every pause, interval and time limit of the settings by one factor.
#include "platform/settings.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

void scale(Duration& duration, double factor) {
    const auto scaled = std::llround(static_cast<double>(duration.count()) * factor);
    duration = Duration(std::max<long long>(1, scaled));
}

}  // namespace

void Settings::scaleDurations(double factor) {
    for (Duration* duration :
         {&requestReadTimeout, &responseWriteTimeout, &acceptRetryDelay, &oldInstanceExitLimit,
          &disconnectHold, &afterFailureDelay, &connectTimeLimit, &tunnelEndGrace, &unreadRequestInterval}) {
        scale(*duration, factor);
    }
}

}  // namespace platform
