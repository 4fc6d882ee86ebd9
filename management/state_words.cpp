#include "management/state_words.h"

#include <algorithm>
#include <array>

namespace management {

namespace {

constexpr std::array<std::string_view, 13> kStateWords = {
    "ADD_ROUTES", "ASSIGN_IP", "AUTH",  "CONNECTED",   "CONNECTING",  "EXITING", "GET_CONFIG",
    "RECONNECTING", "RESOLVE", "SLEEP", "TCP_CONNECT", "UDP_CONNECT", "WAIT",
};

}  // namespace

bool isStateWord(std::string_view word) {
    return std::find(kStateWords.begin(), kStateWords.end(), word) != kStateWords.end();
}

}  // namespace management
