// Chooses and takes the service's identity at start: root, its own user, or as started.
#include "control/service_identity.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/settings.h"
#include "platform/socket_peer.h"

namespace control {

namespace {

// Settles at start which user the process runs as. chooseServiceIdentity gathers the requested
// user, the effective user id and the account, and chooseIdentity decides from those values alone,
// changing nothing in the process. takeServiceIdentity then acts on the returned choice and logs
// the result. A refusal travels as an ordinary choice with its reason, which is logged only when
// the choice is taken.
IdentityChoice refusal(std::uint32_t effectiveUserId, std::string reason) {
    return {IdentityChoice::Step::refuse, std::nullopt, effectiveUserId, std::move(reason)};
}

}  // namespace

IdentityChoice chooseIdentity(const std::optional<std::string>& requestedUser, std::uint32_t effectiveUserId,
                              const std::optional<platform::UserAccount>& account) {
    const bool startedByRoot = effectiveUserId == 0;
    if (!requestedUser) {
        return {startedByRoot ? IdentityChoice::Step::stayRoot : IdentityChoice::Step::runAsStarted,
                std::nullopt,
                effectiveUserId,
                {}};
    }
    // Tested before the account, so a start by another user with an unknown name is told about the
    // need for root, not about the name.
    if (!startedByRoot) {
        return refusal(effectiveUserId,
                       fmt::format("--user {} needs a start by root; started by uid {}, the service runs as "
                                   "that user without --user",
                                   *requestedUser, effectiveUserId));
    }
    if (!account) {
        return refusal(effectiveUserId, fmt::format("--user {}: no such user", *requestedUser));
    }
    // Compares the id, not the name, since an account with another name can also have uid 0.
    if (account->userId == 0) {
        return refusal(effectiveUserId,
                       fmt::format("--user {}: names root (uid 0); name a user of its own", *requestedUser));
    }
    return {IdentityChoice::Step::becomeUser, account, effectiveUserId, {}};
}

IdentityChoice chooseServiceIdentity(const platform::Settings& settings) {
    // Without --user nothing is looked up, and chooseIdentity returns before it would read the
    // empty account.
    const auto account =
        settings.serviceUser ? platform::findUserAccount(*settings.serviceUser) : std::nullopt;
    return chooseIdentity(settings.serviceUser, platform::effectiveUserId(), account);
}

bool takeServiceIdentity(const IdentityChoice& choice) {
    switch (choice.step) {
        case IdentityChoice::Step::stayRoot:
            platform::log(
                "running as root: no --user given, so the service and OpenVPN keep every privilege of root");
            return true;
        case IdentityChoice::Step::becomeUser: {
            // chooseIdentity picks becomeUser only after finding an account, so its choices can be
            // dereferenced here; a choice built elsewhere must fill the account too.
            const auto& account = *choice.account;
            if (const auto error = platform::becomeUserKeepingNetworkAdministration(account)) {
                platform::logf("cannot run as user {}: {}", account.name, *error);
                return false;
            }
            platform::logf("running as user {} (uid {}, gid {}) with CAP_NET_ADMIN as its only capability",
                           account.name, account.userId, account.groupId);
            return true;
        }
        case IdentityChoice::Step::runAsStarted:
            // Failure here does not end the start: the service goes on and the log says what
            // OpenVPN will lack.
            if (platform::passNetworkAdministrationToChildren()) {
                platform::logf("running as uid {} as started, passing CAP_NET_ADMIN on to OpenVPN",
                               choice.startedAs);
            } else {
                platform::logf(
                    "running as uid {} as started, without CAP_NET_ADMIN: OpenVPN will not be able to "
                    "set up its tunnel device",
                    choice.startedAs);
            }
            return true;
        case IdentityChoice::Step::refuse:
            platform::log(choice.refusal);
            return false;
    }
    return false;
}

}  // namespace control
