// The text encodings of the management connection: ASCII and ISO Latin-1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How a text (held as UTF-8) becomes bytes on the management connection, and back.
enum class TextEncoding { ascii, isoLatin1 };

// The bytes of a UTF-8 text in the encoding; none when the text holds a character that
// the encoding cannot carry (or is not well-formed UTF-8).
std::optional<std::string> encodeText(std::string_view text, TextEncoding encoding);

// Received bytes as a UTF-8 text; none when they do not decode. Every byte sequence
// decodes as ISO Latin-1, each byte becoming the character with the same code.
std::optional<std::string> decodeText(std::string_view bytes, TextEncoding encoding);

}  // namespace platform
