// Making any text safe to put into one log line.
#include "platform/log_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/unicode_text.h"

namespace platform {

namespace {

// Printable ASCII other than the backslash: kept as it is, without decoding.
bool isPlain(char byte) {
    // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
    // unsigned, it fails the second.
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
}

}  // namespace

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        // Each pass copies the plain run whole, so only the byte after it is decoded: "ab\n"
        // appends "ab", then handles the newline.
        const std::size_t plain =
            static_cast<std::size_t>(std::ranges::find_if_not(text, isPlain) - text.begin());
        escaped.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty()) {
            break;
        }
        const std::optional<DecodedCharacter> decoded = decodeFirstCharacter(text);
        if (!decoded) {
            // Dropping just one byte lets decoding resume at the next, which may start a valid
            // character. The cast keeps the value within two hex digits.
            escaped += fmt::format("\\x{:02X}", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        if (decoded->codePoint == '\\') {
            escaped += "\\\\";
        } else if (isControlOrFormatCharacter(decoded->codePoint)) {
            escaped += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(decoded->codePoint));
        } else {
            escaped.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    return escaped;
}

bool needsEscapingForLog(std::string_view text) {
    return !std::ranges::all_of(text, isPlain);
}

}  // namespace platform
