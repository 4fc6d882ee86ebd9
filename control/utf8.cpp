// Strict UTF-8 check of a request's bytes: no overlong forms, surrogates or values past U+10FFFF.
#include "control/utf8.h"

#include <cstdint>

namespace control {

namespace {

// The check walks the bytes one sequence at a time: the lead byte gives the length and the top
// bits of the code point, and the continuation bytes add six bits each. The finished value is then
// held against the permitted ranges. A length of 0 means malformed, and the walk stops at the
// first one.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at `position`, or 0.
std::size_t sequenceLength(std::string_view bytes, std::size_t position) {
    const auto lead = static_cast<unsigned char>(bytes[position]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is refused here, before the loop could read
    // past it.
    if (bytes.size() - position < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[position + i]);
        if (!isContinuation(next)) {
            return 0;
        }
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two bytes must reach, so
    // it is overlong.
    static constexpr std::uint32_t kSmallestForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool overlong = codePoint < kSmallestForLength[length];
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return (overlong || surrogate || codePoint > 0x10FFFF) ? 0 : length;
}

}  // namespace

// Empty input counts as well-formed.
bool isWellFormedUtf8(std::string_view bytes) {
    for (std::size_t position = 0; position < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, position);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
}

}  // namespace control
