// Where the client takes the password from: a file, the terminal without echo, or standard input.
#pragma once

#include <optional>
#include <string>

#include "platform/secret.h"

namespace client {

struct PasswordRead {
    std::optional<platform::Secret> password;
    std::string problem;  // why there is none
};

// The first line of passwordFile when given (refused when it is a symbolic link, not a
// regular file, not the user's own, or open to its group or others); otherwise a line typed on the terminal
// without echo when standard input is one, or else the first line of standard input.
PasswordRead obtainPassword(const std::optional<std::string>& passwordFile, const std::string& user);

}  // namespace client
