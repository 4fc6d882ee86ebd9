// Cutting the management socket's incoming bytes into lines.
#pragma once

#include <optional>
#include <string>

#include "platform/management_socket_buffer.h"

namespace management {

// Takes the next management line out of a socket's incoming buffer, without its line
// end (CR LF, a lone CR or a lone LF); none when no complete line is buffered, leaving
// the buffer as it was. The bytes are read as ISO Latin-1.
//
// OpenVPN's password prompt "ENTER PASSWORD:" comes without a line end. When those 15
// bytes (letters in any case) are all that is buffered, they are taken as the line
// ">ENTER PASSWORD:" (in the case they came in), which reads as a notification.
std::optional<std::string> readLine(platform::IncomingBuffer& buffer);

}  // namespace management
