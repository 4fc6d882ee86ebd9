// The service's identity at start: root stays root, --user switches, other users run as started.
#include "control/service_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace control {
namespace {

using Step = IdentityChoice::Step;
using testing::HasSubstr;

// The user id and group id differ, so a choice that mixed them up would fail the comparison.
const platform::UserAccount kQuillwort{"quillwort", 998, 997};
// A name other than root with user id 0: the refusal has to go by the id, not by the name.
const platform::UserAccount kRootAlias{"toor", 0, 0};

struct IdentityCase {
    const char* name;
    std::optional<std::string> requestedUser;
    std::uint32_t startedAs;
    std::optional<platform::UserAccount> account;  // what the user database holds for the name
    Step step;
    // Null in the other cases, which is fine only because the test reads it for refuse alone.
    const char* refusalMentions;  // for refuse
};

// GoogleTest finds this through the argument's namespace and prints the case's name in place of
// its raw bytes.
void PrintTo(const IdentityCase& entry, std::ostream* out) {
    *out << entry.name;
}

class ChooseIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(ChooseIdentityTest, FollowsWhoStartedTheServiceAndTheUserOption) {
    const IdentityCase& check = GetParam();
    const IdentityChoice choice = chooseIdentity(check.requestedUser, check.startedAs, check.account);
    EXPECT_EQ(choice.step, check.step);
    EXPECT_EQ(choice.startedAs, check.startedAs);
    // A becomeUser case must hold an account, since its ids are read here without a check.
    if (check.step == Step::becomeUser) {
        ASSERT_TRUE(choice.account.has_value());
        EXPECT_EQ(choice.account->userId, check.account->userId);
        EXPECT_EQ(choice.account->groupId, check.account->groupId);
    } else {
        // Holds even when the lookup found an account: the refused "toor" case passes one in and
        // must not get it back.
        EXPECT_FALSE(choice.account.has_value());
    }
    if (check.step == Step::refuse) {
        EXPECT_THAT(choice.refusal, HasSubstr(check.refusalMentions));
    } else {
        EXPECT_TRUE(choice.refusal.empty());
    }
}

// Uid 998 asking for quillwort, whose own id is 998, is still refused: the option takes a start by
// root even when it would change nothing. With uid 1000 and an unknown name, the refusal speaks of
// the start by root, not of the missing user.
INSTANTIATE_TEST_SUITE_P(
    Starts, ChooseIdentityTest,
    testing::Values(
        IdentityCase{"RootWithoutUser", std::nullopt, 0, std::nullopt, Step::stayRoot, nullptr},
        IdentityCase{"RootWithUser", "quillwort", 0, kQuillwort, Step::becomeUser, nullptr},
        IdentityCase{"RootWithUnknownUser", "nosuch", 0, std::nullopt, Step::refuse, "nosuch: no such user"},
        IdentityCase{"RootWithAUserOfUidZero", "toor", 0, kRootAlias, Step::refuse, "names root"},
        IdentityCase{"OtherUserWithoutUser", std::nullopt, 998, std::nullopt, Step::runAsStarted, nullptr},
        IdentityCase{"OtherUserWithUser", "quillwort", 998, kQuillwort, Step::refuse, "started by uid 998"},
        IdentityCase{"OtherUserWithUnknownUser", "nosuch", 1000, std::nullopt, Step::refuse,
                     "needs a start by root"}),
    [](const testing::TestParamInfo<IdentityCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace control
