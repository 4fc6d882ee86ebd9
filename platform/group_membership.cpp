// Looks up whether a user belongs to a group in the system's user and group databases.
#include "platform/group_membership.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The reentrant look-ups want a buffer of their own; grown while they report it too small.
template <typename Entry, typename Lookup>
std::optional<Entry> lookUp(std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return entry;
    }
}

std::vector<gid_t> groupsOf(const char* userName, gid_t primaryGroup) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(userName, primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // Too small: count now says how many there are.
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
}

}  // namespace

bool userBelongsToGroup(std::uint32_t userId, const std::string& groupName) {
    std::vector<char> groupBuffer;
    const auto groupEntry =
        lookUp<group>(groupBuffer, [&](group* entry, char* buffer, std::size_t size, group** found) {
            return ::getgrnam_r(groupName.c_str(), entry, buffer, size, found);
        });
    std::vector<char> userBuffer;
    const auto userEntry =
        lookUp<passwd>(userBuffer, [&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwuid_r(static_cast<uid_t>(userId), entry, buffer, size, found);
        });
    if (!groupEntry || !userEntry) {
        return false;
    }
    const std::vector<gid_t> groups = groupsOf(userEntry->pw_name, userEntry->pw_gid);
    return std::find(groups.begin(), groups.end(), groupEntry->gr_gid) != groups.end();
}

}  // namespace platform
