// CONNECT fields written out in a test: the password given as text becomes the Secret it is held in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/request_parser.h"

namespace testsupport {

inline control::RequestFields requestFieldsOf(std::optional<std::string> username,
                                              std::optional<std::string_view> password,
                                              std::optional<std::string> cmdline) {
    return {std::move(username), password ? std::optional(platform::Secret(*password)) : std::nullopt,
            std::move(cmdline)};
}

}  // namespace testsupport
