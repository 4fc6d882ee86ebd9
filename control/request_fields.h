#pragma once

#include "control/text_search.h"

#include <optional>
#include <string>
#include <string_view>

namespace control {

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

// The fields of a CONNECT request, taken in the order user name, password, command-line
// head; the first field missing ends the taking, so the later ones stay absent too.
struct RequestFields {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> cmdline;
};

RequestFields takeRequestFields(std::string_view requestText);

// Stores the fields the request carries in `kept`; a field the request lacks leaves what
// `kept` held. True when all three were found.
bool parseRequestFields(std::string_view requestText, RequestFields& kept);

}  // namespace control
