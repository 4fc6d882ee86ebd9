// Signal dispositions the service needs: no death by SIGPIPE, restartable calls.
#pragma once

namespace platform {

// A peer that has gone away must show as a failed write, never end the process.
void ignoreBrokenPipeSignal();

// Adds sigaction flags to the signal's installed handler, which stays. Asio installs its
// handlers without SA_RESTART: the signal would then break off blocking calls anywhere in
// the service with EINTR.
void addSignalHandlerFlags(int signalNumber, int flags);

}  // namespace platform
