// A request's bytes as text when they are well-formed UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace control {

// The bytes as a text when they are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF); none otherwise.
std::optional<std::string> decodeUtf8(std::string_view bytes);

}  // namespace control
