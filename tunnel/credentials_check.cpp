// Refuses a user name or password that holds a control character.
#include "tunnel/credentials_check.h"

#include "tunnel/control_characters.h"

namespace tunnel {

bool credentialsAcceptable(const std::optional<std::string>& username,
                           const std::optional<std::string>& password) {
    return !(username && holdsControlCharacter(*username)) && !(password && holdsControlCharacter(*password));
}

}  // namespace tunnel
