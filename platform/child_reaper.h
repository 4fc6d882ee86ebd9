// Reaping exited children on the run loop, and being told when a given child has exited.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Reaps every child process that has exited, on the main run loop, so that none lingers as
// a zombie. Children that exited before the start are reaped on the loop's next pass.
void startReapingChildren();

// Calls onExit with the wait status once the child has exited and been reaped, on the main
// run loop. Until then its process id stays its own, so signals sent to it reach no other.
void notifyWhenChildExits(std::int32_t processId, std::function<void(int waitStatus)> onExit);

}  // namespace platform
