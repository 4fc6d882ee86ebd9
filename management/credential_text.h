// Credentials as they go on a management command line: escaping, line breaks, length limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace management {

// OpenVPN's management command parser keeps at most this many characters of a parameter;
// it refuses a longer one and echoes it back in its error reply.
inline constexpr std::size_t kLongestManagementParameter = 255;

// OpenVPN reads management input into a 1024-byte line buffer (the newline counted,
// carriage returns dropped) that it empties when a line overflows it; the rest of that line
// is then read as a new command. The service writes no line longer than this, its carriage
// return and newline included.
inline constexpr std::size_t kLongestManagementLine = 1023;

// A credential as it goes between double quotes on a management command line: every
// backslash doubled first, then every double quote preceded by a backslash. A Secret, since
// the text is a user name or a password.
platform::Secret escapeForManagement(std::string_view text);

// True when the text holds a carriage return, a line feed or a zero byte. Such a
// character would end the management command early and let the rest of the text act as
// a command of its own, so a credential holding one is never sent.
bool holdsLineBreakOrZero(std::string_view text);

// Whether the credential, escaped and encoded as it goes out (ISO Latin-1), fits one
// parameter of a management command. A text that ISO Latin-1 cannot carry counts by its
// UTF-8 bytes. Every copy made on the way is overwritten.
bool fitsOneManagementParameter(std::string_view credential);

}  // namespace management
