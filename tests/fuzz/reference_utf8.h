// A plain UTF-8 decoder for the fuzz targets to check against.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace fuzz {

// Written from the table of well-formed byte sequences: each lead byte with the range its
// first continuation byte may take.
// The code points of well-formed UTF-8; none for anything else.
inline std::optional<std::vector<char32_t>> referenceUtf8(std::string_view bytes) {
    struct Form {
        unsigned char leadLow, leadHigh, secondLow, secondHigh;
        int length;
    };
    static constexpr Form kForms[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    std::vector<char32_t> codePoints;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const Form* form = nullptr;
        for (const Form& candidate : kForms) {
            if (byteAt(i) >= candidate.leadLow && byteAt(i) <= candidate.leadHigh) {
                form = &candidate;
            }
        }
        if (form == nullptr || bytes.size() - i < static_cast<std::size_t>(form->length)) {
            return std::nullopt;
        }
        char32_t codePoint = form->length == 1 ? byteAt(i) : byteAt(i) & (0xFF >> (form->length + 1));
        for (int k = 1; k < form->length; ++k) {
            const unsigned char next = byteAt(i + k);
            const bool inRange = k == 1 ? (next >= form->secondLow && next <= form->secondHigh)
                                        : (next >= 0x80 && next <= 0xBF);
            if (!inRange) {
                return std::nullopt;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        codePoints.push_back(codePoint);
        i += static_cast<std::size_t>(form->length);
    }
    return codePoints;
}

}  // namespace fuzz
