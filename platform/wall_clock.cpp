// The time of day, as reported to clients.
#include "platform/wall_clock.h"

#include <chrono>

namespace platform {

std::int64_t secondsSinceEpoch() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
}

}  // namespace platform
