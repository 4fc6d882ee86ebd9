// Writes the control protocol's request lines.
#include "control/request_lines.h"

#include "control/request_words.h"

namespace control {

namespace {

std::string line(std::string_view word) {
    return std::string(word) + "\n";
}

}  // namespace

std::size_t connectRequestLineLength(std::string_view username, std::string_view password,
                                     std::string_view head) {
    return kConnectWord.size() + kUsernameMarker.size() + username.size() + kPasswordMarker.size() +
           password.size() + kCmdlineMarker.size() + head.size() + kEndMarker.size() + 1;
}

platform::Secret connectRequestLine(std::string_view username, std::string_view password,
                                    std::string_view head) {
    // Each start marker begins with the end marker of the field before it.
    return platform::Secret::joined({kConnectWord, kUsernameMarker, username, kPasswordMarker, password,
                                     kCmdlineMarker, head, kEndMarker, "\n"});
}

std::string disconnectRequestLine() {
    return line(kDisconnectWord);
}

std::string statusRequestLine() {
    return line(kStatusWord);
}

std::string detailRequestLine() {
    return line(kDetailWord);
}

}  // namespace control
