// Making any text safe to put into one log line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with everything that could break, forge or disguise a log line written as an
// escape, so that the line shows each character it holds and holds nothing else: the
// backslash as "\\"; control characters (U+0000-U+001F, U+007F-U+009F, C1 included) and
// Unicode's line, paragraph and format controls (general categories Zl, Zp and Cf: U+2028,
// U+2029, the bidirectional marks and overrides U+200E/F, U+202A-U+202E, U+2066-U+2069,
// zero-width characters, ...) as "\u{XXXX}"; each byte that is not part of well-formed
// UTF-8 (a raw 0x85, say) as "\xHH". Everything else is kept as it is.
std::string escapedForLog(std::string_view text);

// Whether escapedForLog may change the text: false only for printable ASCII without a
// backslash, which it keeps as it is.
bool needsEscapingForLog(std::string_view text);

}  // namespace platform
