// Masks every secret in a text before it is logged, longest secret first.
#include "management/secret_filter.h"

#include <algorithm>

namespace management {

namespace {

// Rebuilds the text once for each secret that occurs in it and passes the result on to the next.
// The order matters: were "pass" masked before "password", "word" would stay readable.
constexpr std::size_t kShortestMask = 8;

void replaceEvery(std::string& text, std::string_view secret) {
    const std::string mask(std::max(kShortestMask, secret.size()), '*');
    std::string result;
    std::size_t copied = 0;
    for (std::size_t found = text.find(secret); found != std::string::npos;
         found = text.find(secret, found + secret.size())) {
        result.append(text, copied, found - copied).append(mask);
        copied = found + secret.size();
    }
    // 0 means that nothing was found, as an occurrence moves it past a secret of at least one
    // character.
    if (copied != 0) {
        result.append(text, copied);
        text = std::move(result);
    }
}

}  // namespace

std::string hideSecrets(std::string text, std::vector<std::string_view> secrets) {
    std::sort(secrets.begin(), secrets.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const auto secret : secrets) {
        // An empty secret would be found at the same place again and again, and replaceEvery would
        // never return.
        if (!secret.empty()) {
            replaceEvery(text, secret);
        }
    }
    return text;
}

}  // namespace management
