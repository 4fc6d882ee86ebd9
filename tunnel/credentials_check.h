// Whether a CONNECT's user name and password may be passed on to OpenVPN.
#pragma once

#include <optional>
#include <string_view>

namespace tunnel {

// Whether a user name and password may be passed on: neither holds a control character
// (below 0x20, or 0x7F), which would break the management interface's line format, and
// each is ISO Latin-1 (every character up to U+00FF), the only encoding in which they can be
// sent. Both are taken as UTF-8. An absent value holds none.
bool credentialsAcceptable(std::optional<std::string_view> username,
                           std::optional<std::string_view> password);

}  // namespace tunnel
