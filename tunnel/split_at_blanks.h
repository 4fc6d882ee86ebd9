// Splitting a command line at its blanks into the words OpenVPN is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnel {

// Splits a command line at every blank (U+0020): no quoting, no trimming; tabs and other
// white space stay inside their piece. Empty pieces (from a leading, trailing or doubled
// blank, or an empty line) are dropped: OpenVPN refuses an empty argument.
std::vector<std::string> splitAtBlanks(std::string_view text);

}  // namespace tunnel
