// Splits a command line at its blanks, dropping empty pieces.
#include "tunnel/split_at_blanks.h"

namespace tunnel {

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto blank = text.find(' ');
        if (const std::string_view piece = text.substr(0, blank); !piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (blank == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(blank + 1);
    }
}

}  // namespace tunnel
