// Substring search in a request's text, and the stretch between a start and an end marker.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace control {

// A stretch of a text: the position of its first character and its length.
struct TextRange {
    std::uint64_t location;
    std::uint64_t length;

    bool operator==(const TextRange&) const = default;
};

// The range returned when a search finds nothing.
inline constexpr std::uint64_t kNotFound =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
inline constexpr TextRange kNotFoundRange{kNotFound, 0};

// Text-search flags, combined with |.
using SearchOptions = std::uint32_t;
inline constexpr SearchOptions kCaseInsensitiveSearch = 1;
inline constexpr SearchOptions kBackwardsSearch = 4;
inline constexpr SearchOptions kAnchoredSearch = 8;

// Finds `target` inside `range` of `text` under `options`. An empty target, or a range
// that does not lie inside the text, finds nothing. Positions count bytes, which are the
// characters of the protocol's ASCII requests.
TextRange rangeOfString(std::string_view text, std::string_view target, SearchOptions options,
                        TextRange range);

// The stretch of `text` between the start marker found in `range` and the first end marker
// after it. An absent start marker starts the stretch at the range's location; an absent
// end marker ends it at the range's end. Not found: kNotFoundRange.
TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options,
                             TextRange range);
TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options);
TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker);

}  // namespace control
