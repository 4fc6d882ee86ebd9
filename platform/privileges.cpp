// Switching to the service's own user with CAP_NET_ADMIN alone (libcap-ng), and user lookup.
#include "platform/privileges.h"

#include <cap-ng.h>
#include <fmt/format.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process_credentials.h"

namespace platform {

namespace {

constexpr std::uint64_t kNetworkAdministrationOnly = capabilityBit(CAP_NET_ADMIN);

std::string failure(std::string_view step) {
    return fmt::format("{}: {}", step, std::strerror(errno));
}

// What the kernel shows after the switch, compared with what it must show; an error text
// naming the first difference.
std::optional<std::string> differenceFromSwitched(const UserAccount& account) {
    const auto credentials = readProcessCredentials();
    if (!credentials) {
        return "cannot read the process's credentials back from /proc/self/status";
    }
    for (std::size_t i = 0; i < credentials->userIds.size(); ++i) {
        if (credentials->userIds[i] != account.userId || credentials->groupIds[i] != account.groupId) {
            return "the user and group ids are not all the account's after the switch";
        }
    }
    for (const std::uint64_t set : {credentials->permitted, credentials->effective, credentials->inheritable,
                                    credentials->ambient, credentials->bounding}) {
        if (set != kNetworkAdministrationOnly) {
            return fmt::format("a capability set is {:#x} after the switch, not CAP_NET_ADMIN alone", set);
        }
    }
    if (!credentials->noNewPrivileges) {
        return "no_new_privs is not set after the switch";
    }
    return std::nullopt;
}

}  // namespace

std::optional<UserAccount> findUserAccount(const std::string& name) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) {
        return std::nullopt;
    }
    return UserAccount{entry.pw_name, entry.pw_uid, entry.pw_gid};
}

std::optional<std::string> becomeUserKeepingNetworkAdministration(const UserAccount& account) {
    // The bounding set first, while CAP_SETPCAP is still held: only CAP_NET_ADMIN stays
    // possible for this process and everything it starts.
    if (capng_get_caps_process() != 0) {
        return "cannot read the process's capabilities";
    }
    capng_clear(CAPNG_SELECT_BOUNDS);
    capng_update(CAPNG_ADD, CAPNG_BOUNDING_SET, CAP_NET_ADMIN);
    if (const int result = capng_apply(CAPNG_SELECT_BOUNDS); result != 0) {
        return fmt::format("cannot reduce the capability bounding set (libcap-ng: {})", result);
    }
    // Groups, group id and user id, keeping CAP_NET_ADMIN as permitted, effective and
    // inheritable capability.
    capng_clear(CAPNG_SELECT_CAPS);
    capng_update(CAPNG_ADD, static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED | CAPNG_INHERITABLE),
                 CAP_NET_ADMIN);
    if (const int result = capng_change_id(static_cast<int>(account.userId),
                                           static_cast<int>(account.groupId), CAPNG_INIT_SUPP_GRP);
        result != 0) {
        return fmt::format("cannot become user {} (libcap-ng: {})", account.name, result);
    }
    // Ambient: kept across the exec of a program without file capabilities, as OpenVPN is.
    capng_update(CAPNG_ADD, CAPNG_AMBIENT, CAP_NET_ADMIN);
    if (const int result = capng_apply(CAPNG_SELECT_AMBIENT); result != 0) {
        return fmt::format("cannot make CAP_NET_ADMIN ambient (libcap-ng: {})", result);
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return failure("cannot set no_new_privs");
    }
    return differenceFromSwitched(account);
}

bool passNetworkAdministrationToChildren() {
    if (capng_get_caps_process() != 0 || !capng_have_capability(CAPNG_PERMITTED, CAP_NET_ADMIN)) {
        return false;
    }
    if (capng_have_capability(CAPNG_AMBIENT, CAP_NET_ADMIN)) {
        return true;  // as systemd's AmbientCapabilities= leaves it: nothing to change
    }
    // An ambient capability must be permitted and inheritable.
    if (!capng_have_capability(CAPNG_INHERITABLE, CAP_NET_ADMIN)) {
        capng_update(CAPNG_ADD, CAPNG_INHERITABLE, CAP_NET_ADMIN);
        if (capng_apply(CAPNG_SELECT_CAPS) != 0) {
            return false;
        }
    }
    capng_update(CAPNG_ADD, CAPNG_AMBIENT, CAP_NET_ADMIN);
    return capng_apply(CAPNG_SELECT_AMBIENT) == 0;
}

}  // namespace platform
