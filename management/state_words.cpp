// The state words OpenVPN reports that this client follows, and their names.
#include "management/state_words.h"

#include <algorithm>
#include <array>

namespace management {

namespace {

// In the order of StateWord.
constexpr std::array<std::string_view, 13> kStateWords = {
    "ADD_ROUTES",   "ASSIGN_IP", "AUTH",  "CONNECTED",   "CONNECTING",  "EXITING", "GET_CONFIG",
    "RECONNECTING", "RESOLVE",   "SLEEP", "TCP_CONNECT", "UDP_CONNECT", "WAIT",
};

}  // namespace

std::optional<StateWord> stateWordNamed(std::string_view name) {
    const auto found = std::find(kStateWords.begin(), kStateWords.end(), name);
    if (found == kStateWords.end()) {
        return std::nullopt;
    }
    return static_cast<StateWord>(found - kStateWords.begin());
}

std::string_view stateWordText(StateWord word) {
    return kStateWords.at(static_cast<std::size_t>(word));
}

}  // namespace management
