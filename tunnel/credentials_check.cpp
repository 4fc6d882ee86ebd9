// Refuses a user name or password that holds a control character or cannot be sent in ISO Latin-1.
#include "tunnel/credentials_check.h"

#include <algorithm>

#include "tunnel/control_characters.h"

namespace tunnel {

namespace {

// In UTF-8, a character beyond U+00FF begins with a byte from 0xC4 to 0xF4; no byte of a
// character up to U+00FF is. (Bytes that are not UTF-8 at all are refused elsewhere.)
bool isLatin1(std::string_view text) {
    return std::ranges::none_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xC4 && byte <= 0xF4;
    });
}

bool mayBePassedOn(std::optional<std::string_view> credential) {
    return !credential || (!holdsControlCharacter(*credential) && isLatin1(*credential));
}

}  // namespace

bool credentialsAcceptable(std::optional<std::string_view> username,
                           std::optional<std::string_view> password) {
    return mayBePassedOn(username) && mayBePassedOn(password);
}

}  // namespace tunnel
