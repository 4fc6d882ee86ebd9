// UTF-8 read one character at a time, and the characters that steer how text is shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// One character and the number of bytes its UTF-8 form takes.
struct DecodedCharacter {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed UTF-8 sequence at the start of the bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF); none when they are empty or do not begin with one.
std::optional<DecodedCharacter> decodeFirstCharacter(std::string_view bytes);

// Whether the character is one of Unicode's controls (Cc: U+0000-U+001F, U+007F-U+009F),
// line or paragraph separators (Zl, Zp) or format characters (Cf: the bidirectional marks
// and overrides, zero-width characters, ...), as of Unicode 15.
bool isControlOrFormatCharacter(char32_t codePoint);

}  // namespace platform
