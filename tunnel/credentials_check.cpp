#include "tunnel/credentials_check.h"

#include <algorithm>

namespace tunnel {

namespace {

bool holdsControlCharacter(const std::optional<std::string>& text) {
    return text && std::any_of(text->begin(), text->end(), [](char byte) {
               const auto code = static_cast<unsigned char>(byte);
               return code < 0x20 || code == 0x7F;
           });
}

}  // namespace

bool credentialsAcceptable(const std::optional<std::string>& username,
                           const std::optional<std::string>& password) {
    return !holdsControlCharacter(username) && !holdsControlCharacter(password);
}

}  // namespace tunnel
