#pragma once

#include <string>
#include <string_view>

namespace management {

// A credential as it goes between double quotes on a management command line: every
// backslash doubled first, then every double quote preceded by a backslash.
std::string escapeForManagement(std::string_view text);

// True when the text holds a carriage return, a line feed or a zero byte. Such a
// character would end the management command early and let the rest of the text act as
// a command of its own, so a credential holding one is never sent.
bool holdsLineBreakOrZero(std::string_view text);

}  // namespace management
