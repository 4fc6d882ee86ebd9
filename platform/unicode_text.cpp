// UTF-8 read one character at a time, and the characters that steer how text is shown.
#include "platform/unicode_text.h"

#include <algorithm>

namespace platform {

namespace {

// Both ends belong to the range, so a single character is written with first equal to last.
struct CodePointRange {
    char32_t first, last;
};

// Unicode's general categories Cc, Zl, Zp and Cf (Unicode 15).
constexpr CodePointRange kControlAndFormatRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

std::optional<DecodedCharacter> decodeFirstCharacter(std::string_view bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        return DecodedCharacter{lead, 1};
    }
    // The lead byte alone fixes the length. 0x80-0xBF only continue a character, 0xC0 and 0xC1
    // could only start overlong forms, and 0xF5 and up would pass U+10FFFF, so these give 0 and
    // are refused.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || bytes.size() < length) {
        return std::nullopt;
    }
    // The shift leaves the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 80 AE starts as 2, becomes 0x80 and ends as 0x202E.
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byteAt(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        codePoint = (codePoint << 6) | (byteAt(i) & 0x3F);
    }
    // Indexed by length; the first two entries only fill the places. E0 80 80 has a valid lead but
    // decodes to 0, below the 0x800 that three bytes must reach, so it is refused as overlong.
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return DecodedCharacter{codePoint, length};
}

bool isControlOrFormatCharacter(char32_t codePoint) {
    return std::ranges::any_of(kControlAndFormatRanges, [codePoint](const CodePointRange& range) {
        return codePoint >= range.first && codePoint <= range.last;
    });
}

}  // namespace platform
