// One request to the service and its reply, told as an outcome for the user.
#pragma once

#include "client/client_options.h"
#include "client/outcome.h"

#include <string>

namespace client {

// Sends the request line and waits for the reply (at most options.timeout). While it
// waits, and standard error is a terminal, it shows there how long it has waited.
Outcome exchangeRequest(const ClientOptions& options, RequestKind request, const std::string& line);

}  // namespace client
