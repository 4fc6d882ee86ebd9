// The random source gives every bit both values.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

// Every bit takes both values over a few hundred draws (a stuck or constant source fails;
// a working one fails with a probability of about 2^-250 per bit).
TEST(RandomTest, EveryBitTakesBothValues) {
    std::uint32_t seenOne = 0;
    std::uint32_t seenZero = 0;
    for (int draw = 0; draw < 256; ++draw) {
        const std::uint32_t value = randomUInt32();
        seenOne |= value;
        seenZero |= ~value;
    }
    EXPECT_EQ(seenOne, 0xFFFFFFFFu);
    EXPECT_EQ(seenZero, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace platform
