// Whether a text holds a control character that could break a management or log line.
#pragma once

#include <string_view>

namespace tunnel {

// Whether text holds a control character (below 0x20, or 0x7F) other than those listed in
// `allowed`. Such a byte could break a line of the management interface or forge a line
// of the log.
bool holdsControlCharacter(std::string_view text, std::string_view allowed = {});

}  // namespace tunnel
