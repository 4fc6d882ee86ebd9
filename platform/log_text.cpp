// Making any text safe to put into one log line.
#include "platform/log_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

struct CodePointRange {
    char32_t first, last;
};

// Unicode's general categories Cc, Zl, Zp and Cf (Unicode 15).
constexpr CodePointRange kEscapedRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool isEscaped(char32_t codePoint) {
    return std::ranges::any_of(kEscapedRanges, [codePoint](const CodePointRange& range) {
        return codePoint >= range.first && codePoint <= range.last;
    });
}

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed UTF-8 sequence at the start of the bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF); none when they do not begin with one.
std::optional<Decoded> decodeOne(std::string_view bytes) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || bytes.size() < length) {
        return std::nullopt;
    }
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byteAt(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        codePoint = (codePoint << 6) | (byteAt(i) & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{codePoint, length};
}

// Printable ASCII other than the backslash: kept as it is, without decoding.
bool isPlain(char byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
}

}  // namespace

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const std::size_t plain =
            static_cast<std::size_t>(std::ranges::find_if_not(text, isPlain) - text.begin());
        escaped.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty()) {
            break;
        }
        const std::optional<Decoded> decoded = decodeOne(text);
        if (!decoded) {
            escaped += fmt::format("\\x{:02X}", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        if (decoded->codePoint == '\\') {
            escaped += "\\\\";
        } else if (isEscaped(decoded->codePoint)) {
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
