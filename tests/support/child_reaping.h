// Test access to the service's child reaper: stopping it, which the service itself never does.
#pragma once

#include "platform/child_reaper.h"

namespace platform {

// Stops reaping and restores SIGCHLD's default disposition, so that a test may wait for its
// own children or start reaping afresh. Defined beside the reaper in platform/child_reaper.cpp.
void stopReapingChildren();

}  // namespace platform
