// A request's bytes as text when they are well-formed UTF-8.
#pragma once

#include <string_view>

namespace control {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); such bytes are the text itself, with nothing to copy.
bool isWellFormedUtf8(std::string_view bytes);

}  // namespace control
