// The service's own identity: the user it runs as and the one capability it keeps for OpenVPN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A user account of the system's user database.
struct UserAccount {
    std::string name;
    std::uint32_t userId = 0;
    std::uint32_t groupId = 0;  // the account's primary group
};

// The account of that name; none when there is none (or the database cannot be read).
std::optional<UserAccount> findUserAccount(const std::string& name);

// Gives up root for the account: the bounding set is reduced to CAP_NET_ADMIN, the
// supplementary groups become the account's, then its group and user ids are taken (real,
// effective and saved), keeping CAP_NET_ADMIN alone as permitted, effective, inheritable and
// ambient capability, so that every program the service starts inherits exactly that; then
// no_new_privs is set. The outcome is read back from the kernel. Capabilities belong to a
// thread: call it before any thread starts. An error text when any step fails (the process
// must then end: it may be half switched).
std::optional<std::string> becomeUserKeepingNetworkAdministration(const UserAccount& account);

// For a service started by a user other than root: when CAP_NET_ADMIN is permitted, it is
// made inheritable and ambient (where it is not yet), so that the programs the service
// starts inherit it. Whether they will.
bool passNetworkAdministrationToChildren();

}  // namespace platform
