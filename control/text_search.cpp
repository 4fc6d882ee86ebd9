// Substring search and the stretch between two markers, on byte positions.
#include "control/text_search.h"

#include <cctype>

namespace control {

namespace {

// Finds markers by comparing bytes position by position. rangeBetweenString locates the start
// marker with rangeOfString, searches the rest of the range for the end marker and returns what
// lies between; its shorter overloads fill in the whole text and no options. rangeOfString checks
// the range before matchesAt reads a byte, because matchesAt has no bounds check of its own.
bool sameCharacter(char a, char b, bool ignoreCase) {
    if (!ignoreCase) {
        return a == b;
    }
    // The casts keep bytes above 127 from reaching tolower as negative values.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool matchesAt(std::string_view text, std::size_t position, std::string_view target, bool ignoreCase) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (!sameCharacter(text[position + i], target[i], ignoreCase)) {
            return false;
        }
    }
    return true;
}

}  // namespace

TextRange rangeOfString(std::string_view text, std::string_view target, SearchOptions options,
                        TextRange range) {
    // The location is tested before the subtraction so that it cannot wrap; the target size test
    // does the same for `last` below.
    if (target.empty() || range.location > text.size() || range.length > text.size() - range.location ||
        target.size() > range.length) {
        return kNotFoundRange;
    }
    const bool ignoreCase = (options & kCaseInsensitiveSearch) != 0;
    const bool backwards = (options & kBackwardsSearch) != 0;
    const bool anchored = (options & kAnchoredSearch) != 0;
    const std::size_t first = range.location;
    const std::size_t last = range.location + range.length - target.size();

    if (backwards) {
        // Starting one past `last` and decrementing in the test lets an unsigned position reach 0:
        // with first 0 and last 2 it tries 2, 1, 0 and stops.
        for (std::size_t position = last + 1; position-- > first;) {
            if (matchesAt(text, position, target, ignoreCase)) {
                return {position, target.size()};
            }
            // Anchored allows one try: here at the end of the range, in the forward loop at its
            // start.
            if (anchored) {
                break;
            }
        }
        return kNotFoundRange;
    }
    for (std::size_t position = first; position <= last; ++position) {
        if (matchesAt(text, position, target, ignoreCase)) {
            return {position, target.size()};
        }
        if (anchored) {
            break;
        }
    }
    return kNotFoundRange;
}

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options,
                             TextRange range) {
    std::uint64_t start = range.location;
    if (startMarker) {
        const TextRange match = rangeOfString(text, *startMarker, options, range);
        if (match.location == kNotFound) {
            return kNotFoundRange;
        }
        start = match.location + match.length;
    }
    const std::uint64_t end = range.location + range.length;
    if (!endMarker) {
        return {start, end - start};
    }
    // For "a=xy~~" with markers "a=" and "~~", start is 2, end is 6 and the match is at 4, giving
    // {2, 2}. The options apply here too, so a backwards search takes the last end marker.
    const TextRange match = rangeOfString(text, *endMarker, options, {start, end - start});
    if (match.location == kNotFound) {
        return kNotFoundRange;
    }
    return {start, match.location - start};
}

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options) {
    return rangeBetweenString(text, startMarker, endMarker, options, {0, text.size()});
}

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker) {
    return rangeBetweenString(text, startMarker, endMarker, 0);
}

}  // namespace control
