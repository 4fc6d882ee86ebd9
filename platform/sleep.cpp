// Holds the calling thread for a while.
#include "platform/sleep.h"

#include <thread>

namespace platform {

void sleepFor(Duration duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
