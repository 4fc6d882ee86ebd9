// Masking passwords out of text bound for the log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace management {

// The text with every occurrence of each non-empty secret replaced by a mask, longer
// secrets first, so that a log line built from what the peer sent never shows one.
std::string hideSecrets(std::string text, std::vector<std::string_view> secrets);

}  // namespace management
