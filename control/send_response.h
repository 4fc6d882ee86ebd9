// Writing a reply line to a control client within a time limit, and logging how it went.
#pragma once

#include "platform/client_stream.h"
#include "platform/settings.h"

#include <string_view>

namespace control {

// Writes the whole reply line to a client. True when every byte went out; false as soon
// as a write fails, or when the stream cannot take bytes within the time limit (the
// settings' responseWriteTimeout).
bool sendResponse(platform::WriteStream& writeStream, std::string_view text, platform::Duration timeLimit);

// Logs the outcome of a reply the way the branches do: the success line, or
// "Failed to send response".
void logResponseOutcome(bool sent, std::string_view successLine);

}  // namespace control
