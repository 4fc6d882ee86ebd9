#pragma once

namespace control {

// Sets up the control port and serves it on the main run loop until a signal stops the
// service. Returns 1 when the listening socket cannot be set up, 0 after a stop.
int runControlServer();

}  // namespace control
