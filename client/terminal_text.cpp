// Escapes the characters of received text that a terminal would act on.
#include "client/terminal_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace client {

namespace {

// The next character of the text and its length in bytes; none (length 1) for a byte that
// does not begin a well-formed UTF-8 sequence.
struct Decoded {
    std::optional<char32_t> character;
    std::size_t length;
};

Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) {
        return {std::nullopt, 1};
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {std::nullopt, 1};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {std::nullopt, 1};
    }
    return {value, length};
}

// Unicode's format characters (general category Cf) and the line and paragraph separators.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatAndSeparators = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool actsOnTerminal(char32_t character) {
    if (character < 0x20 || (character >= 0x7F && character <= 0x9F)) {
        return true;
    }
    for (const auto& [first, last] : kFormatAndSeparators) {
        if (character >= first && character <= last) {
            return true;
        }
    }
    return false;
}

template <typename Escape>
std::string rewritten(std::string_view text, const Escape& escape) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decodeAt(text, at);
        const std::string_view piece = text.substr(at, decoded.length);
        at += decoded.length;
        if (!decoded.character || actsOnTerminal(*decoded.character) || *decoded.character == U'\\') {
            result += escape(decoded.character, piece);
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
        if (*character == U'\\') {
            return std::string(piece);  // JSON's own escapes stay as they are
        }
        return jsonEscape(*character);
    });
}

}  // namespace client
