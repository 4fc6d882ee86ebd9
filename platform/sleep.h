// A plain pause that holds the run loop, for the waits the service makes on purpose.
#pragma once

#include "platform/settings.h"

namespace platform {

// Holds the calling thread, and with it the run loop, for the given time.
void sleepFor(Duration duration);

}  // namespace platform
