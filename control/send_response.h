#pragma once

#include "platform/client_stream.h"

#include <string_view>

namespace control {

// Writes the whole reply line to a client. True when every byte went out; false as soon
// as a write fails, or when the stream cannot take bytes within the response time limit.
bool sendResponse(platform::WriteStream& writeStream, std::string_view text);

}  // namespace control
