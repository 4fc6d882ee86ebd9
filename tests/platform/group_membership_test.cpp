// Group membership as the system's user and group databases tell it.
#include "platform/group_membership.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <optional>
#include <string>
#include <utility>

namespace {

std::string groupName(gid_t id) {
    const group* entry = ::getgrgid(id);
    return entry != nullptr ? entry->gr_name : "";
}

// A group that lists as a member a known user whose primary group is another one.
std::optional<std::pair<uid_t, std::string>> supplementaryMembership() {
    ::setgrent();
    std::optional<std::pair<uid_t, std::string>> found;
    while (const group* entry = ::getgrent()) {
        for (char** member = entry->gr_mem; !found && *member != nullptr; ++member) {
            const passwd* user = ::getpwnam(*member);
            if (user != nullptr && user->pw_gid != entry->gr_gid) {
                found.emplace(user->pw_uid, entry->gr_name);
            }
        }
    }
    ::endgrent();
    return found;
}

// The name of the user's primary group; empty when the user or the group is not known.
std::string primaryGroupName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? groupName(entry->pw_gid) : "";
}

TEST(GroupMembershipTest, PrimaryGroupCountsOthersDoNot) {
    const std::string rootsGroup = primaryGroupName(0);
    ASSERT_FALSE(rootsGroup.empty());
    EXPECT_TRUE(platform::userBelongsToGroup(0, rootsGroup));

    const std::string nobodysGroup = primaryGroupName(65534);
    if (nobodysGroup.empty() || nobodysGroup == rootsGroup) {
        GTEST_SKIP() << "no user 65534 with a primary group of its own";
    }
    EXPECT_TRUE(platform::userBelongsToGroup(65534, nobodysGroup));
    EXPECT_FALSE(platform::userBelongsToGroup(65534, rootsGroup));
}

TEST(GroupMembershipTest, UnknownGroupOrUserBelongsNowhere) {
    EXPECT_FALSE(platform::userBelongsToGroup(0, "no-such-group-quillwort"));
    // A user id with no entry in the user database has no groups to look up.
    ASSERT_EQ(::getpwuid(4000000000U), nullptr);
    EXPECT_FALSE(platform::userBelongsToGroup(4000000000U, primaryGroupName(0)));
}

TEST(GroupMembershipTest, SupplementaryGroupCounts) {
    const auto membership = supplementaryMembership();
    if (!membership) {
        GTEST_SKIP() << "no group on this machine lists a member whose primary group is another";
    }
    EXPECT_TRUE(platform::userBelongsToGroup(membership->first, membership->second))
        << "user " << membership->first << " in " << membership->second;
}

}  // namespace
