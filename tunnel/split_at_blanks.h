// Splitting a command line at every blank, exactly as the pieces fall.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnel {

// Splits a command line at every blank (U+0020) exactly as the pieces fall: no quoting,
// no trimming, empty pieces kept; tabs and other white space stay inside their piece.
std::vector<std::string> splitAtBlanks(std::string_view text);

}  // namespace tunnel
