#pragma once

namespace control {

// Sets up the control port and serves it on the main run loop for the life of the
// process. Returns 1 when the listening socket cannot be set up; otherwise never returns.
int runControlServer();

}  // namespace control
