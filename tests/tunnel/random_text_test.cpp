// Random text: empty for no length, drawn from the whole alphabet and nothing else.
#include "tunnel/random_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tunnel {
namespace {

TEST(RandomTextTest, IsEmptyForALengthOfZeroOrLess) {
    EXPECT_EQ(randomAlphanumericStringWithLength(0), "");
    EXPECT_EQ(randomAlphanumericStringWithLength(-5), "");
}

// Over 6200 characters each of the 62 turns up (a missing one has a chance of about e^-100),
// and nothing else does.
TEST(RandomTextTest, DrawsEveryCharacterOfTheAlphabetAndNothingElse) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<char> seen;
    for (int draw = 0; draw < 1240; ++draw) {
        const std::string text = randomAlphanumericStringWithLength(5);
        ASSERT_EQ(text.size(), 5u);
        seen.insert(text.begin(), text.end());
    }
    EXPECT_EQ(seen, std::set<char>(alphabet.begin(), alphabet.end()));
}

}  // namespace
}  // namespace tunnel
