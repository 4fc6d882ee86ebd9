// Escapes the characters of received text that a terminal would act on.
#include "client/terminal_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/unicode_text.h"

namespace client {

namespace {

// Walks the text one decoded character at a time and copies it through, except that control and
// format characters, the backslash and bytes that do not decode are replaced by what `escape`
// returns. `escape` gets no character for a byte that does not decode, and the piece is then that
// one byte.
template <typename Escape>
std::string rewritten(std::string_view text, const Escape& escape) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = platform::decodeFirstCharacter(text.substr(at));
        const std::optional<char32_t> character = decoded ? std::optional(decoded->codePoint) : std::nullopt;
        // A byte that does not decode counts as a piece of length 1, so the loop moves on and the
        // next byte gets its own try at decoding.
        const std::string_view piece = text.substr(at, decoded ? decoded->length : 1);
        at += piece.size();
        if (!character || platform::isControlOrFormatCharacter(*character) || *character == U'\\') {
            result += escape(character, piece);
        } else {
            result += piece;
        }
    }
    return result;
}

std::string jsonEscape(char32_t character) {
    if (character < 0x10000) {
        return fmt::format("\\u{:04x}", static_cast<std::uint32_t>(character));
    }
    const char32_t offset = character - 0x10000;
    return fmt::format("\\u{:04x}\\u{:04x}", static_cast<std::uint32_t>(0xD800 + (offset >> 10)),
                       static_cast<std::uint32_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

std::string printable(std::string_view text) {
    return rewritten(text, [](std::optional<char32_t> character, std::string_view piece) -> std::string {
        // Both cases have a one-byte piece, so its front is the whole value: ESC becomes \x1b.
        if (!character || *character < 0x80) {
            if (character == U'\\') {
                return "\\\\";
            }
            return fmt::format("\\x{:02x}", static_cast<unsigned char>(piece.front()));
        }
        const auto value = static_cast<std::uint32_t>(*character);
        return value < 0x10000 ? fmt::format("\\u{:04x}", value) : fmt::format("\\U{:08x}", value);
    });
}

std::string printableJson(std::string_view json) {
    return rewritten(json, [](std::optional<char32_t> character, std::string_view piece) -> std::string {
        if (!character) {
            return "\\ufffd";
        }
        // Doubling it would turn the JSON escape \n into a backslash followed by an n.
        if (*character == U'\\') {
            return std::string(piece);  // JSON's own escapes stay as they are
        }
        return jsonEscape(*character);
    });
}

}  // namespace client
