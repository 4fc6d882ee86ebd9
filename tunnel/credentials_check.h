// Whether a CONNECT's user name and password may be passed on to OpenVPN.
#pragma once

#include <optional>
#include <string>

namespace tunnel {

// Whether a user name and password may be passed on: neither holds a control character
// (below 0x20, or 0x7F), which would break the management interface's line format. An
// absent value holds none.
bool credentialsAcceptable(const std::optional<std::string>& username,
                           const std::optional<std::string>& password);

}  // namespace tunnel
