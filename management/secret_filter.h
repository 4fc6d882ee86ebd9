// Masking passwords out of text bound for the log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace management {

// The text with every occurrence of each non-empty secret replaced by a mask of asterisks,
// longer secrets first, so that a log line built from what the peer sent never shows one.
// A mask is 8 asterisks, or as many as the secret has characters when it has more: masking
// never makes a text shorter, so that a text cut after it keeps no piece of a secret.
std::string hideSecrets(std::string text, std::vector<std::string_view> secrets);

}  // namespace management
