// The client's three commands, each from its options to the outcome it reports.
#pragma once

#include "client/client_options.h"
#include "client/outcome.h"

namespace client {

// Reads the password, sends CONNECT and waits; on an interruption or the timeout sends
// DISCONNECT so that the attempt does not come up later. After a failure, asks DETAIL why.
Outcome runConnect(const ClientOptions& options);

// Asks DETAIL whether there is a tunnel, then sends DISCONNECT.
Outcome runDisconnect(const ClientOptions& options);

// STATUS as a sentence, or DETAIL as lines or JSON.
Outcome runStatus(const ClientOptions& options);

}  // namespace client
