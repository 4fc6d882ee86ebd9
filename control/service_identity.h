// Which user the service runs as: root, the user named by --user, or the user that started it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/privileges.h"

namespace platform {
struct Settings;
}

namespace control {

// What the start does about the service's identity.
struct IdentityChoice {
    enum class Step {
        stayRoot,      // started by root without --user: the built-in behaviour
        becomeUser,    // started by root with --user: switch to `account`
        runAsStarted,  // started by another user: keep that identity
        refuse,        // cannot go on; `refusal` says why
    };
    Step step = Step::stayRoot;
    std::optional<platform::UserAccount> account;  // for becomeUser
    std::uint32_t startedAs = 0;                   // the effective user id at start
    std::string refusal;
};

// The choice for a start by `effectiveUserId` with the --user value `requestedUser`, whose
// account (if the user database holds it) is `account`.
IdentityChoice chooseIdentity(const std::optional<std::string>& requestedUser, std::uint32_t effectiveUserId,
                              const std::optional<platform::UserAccount>& account);

// The choice for this process and its settings, looking the user up.
IdentityChoice chooseServiceIdentity(const platform::Settings& settings);

// Takes the chosen identity and logs what the service runs as. False when the switch
// failed (logged); the service must then end.
bool takeServiceIdentity(const IdentityChoice& choice);

}  // namespace control
