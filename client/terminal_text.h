// Text received from the control port made safe to show: no control character reaches the terminal.
#pragma once

#include <string>
#include <string_view>

namespace client {

// The text with every character that could steer a terminal or reorder what it shows
// written as an escape: C0 controls and DEL as \xNN, C1 controls, Unicode format
// characters and the line and paragraph separators as \uNNNN (\U00NNNNNN above the
// BMP), bytes that are not UTF-8 as \xNN, and the backslash as \\.
std::string printable(std::string_view text);

// The same for a JSON text: such characters become JSON's \uNNNN escapes (a surrogate pair
// above the BMP), which are valid only inside a JSON string, where alone they can stand.
// Bytes that are not UTF-8 become U+FFFD.
std::string printableJson(std::string_view json);

}  // namespace client
