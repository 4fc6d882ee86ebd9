// Finds control characters in a text, but for those allowed.
#include "tunnel/control_characters.h"

#include <algorithm>

namespace tunnel {

bool holdsControlCharacter(std::string_view text, std::string_view allowed) {
    return std::any_of(text.begin(), text.end(), [allowed](char byte) {
        const auto code = static_cast<unsigned char>(byte);
        return (code < 0x20 || code == 0x7F) && allowed.find(byte) == std::string_view::npos;
    });
}

}  // namespace tunnel
