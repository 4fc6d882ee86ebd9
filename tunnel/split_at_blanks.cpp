// Splits a command line at every blank, keeping empty pieces.
#include "tunnel/split_at_blanks.h"

namespace tunnel {

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto blank = text.find(' ');
        pieces.emplace_back(text.substr(0, blank));
        if (blank == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(blank + 1);
    }
}

}  // namespace tunnel
