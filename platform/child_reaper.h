#pragma once

namespace platform {

// Reaps every child process that has exited, on the main run loop, so that none lingers as
// a zombie. Children that exited before the start are reaped on the loop's next pass.
void startReapingChildren();

// Stops reaping and restores SIGCHLD's default disposition (for tests).
void stopReapingChildren();

}  // namespace platform
