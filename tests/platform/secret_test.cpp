// A Secret leaves no copy of its bytes: not in memory it gives back, not in its own object.
#include "platform/secret.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "platform/secret_wipe.h"
#include "support/freed_memory.h"

namespace platform {
namespace {

// Long enough that a string keeps it on the heap, not inside the object.
constexpr std::string_view kLongPassword = "Lq7-a-password-long-enough-for-the-heap";
// Short enough to sit inside a string object itself.
constexpr std::string_view kShortPassword = "Zp4q9";

static_assert(!std::is_convertible_v<Secret, std::string_view>, "a Secret is never a text by accident");
static_assert(!std::is_convertible_v<Secret, std::string>, "a Secret is never a text by accident");
static_assert(!fmt::is_formattable<Secret>::value, "a Secret has no formatter");

bool holds(std::span<const unsigned char> bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// What is done to a Secret holding the password, and what it lets go of.
struct LetGoCase {
    const char* name;
    std::function<void(Secret&)> letGo;
};

void PrintTo(const LetGoCase& c, std::ostream* out) {
    *out << c.name;
}

const LetGoCase kLetGoCases[] = {
    {"moved_out", [](Secret& secret) { Secret taken(std::move(secret)); }},
    {"move_assigned_from",
     [](Secret& secret) {
         Secret other;
         other = std::move(secret);
     }},
    {"assigned_to", [](Secret& secret) { secret = Secret("other"); }},
    {"copy_assigned_to",
     [](Secret& secret) {
         const Secret other("another value entirely, on the heap too");
         secret = other;
     }},
    {"cleared", [](Secret& secret) { secret.clear(); }},
    {"grown", [](Secret& secret) { secret.append(std::string(200, 'x')); }},
    {"front_erased", [](Secret& secret) { secret.eraseFront(secret.size()); }},
};

class SecretLetGoTest : public testing::TestWithParam<LetGoCase> {};

// The object itself is laid in a byte array the test can read: a short password lives there.
TEST_P(SecretLetGoTest, LeavesNoCopyInsideItsObject) {
    alignas(Secret) std::array<unsigned char, sizeof(Secret)> storage{};
    Secret* secret = new (storage.data()) Secret(kShortPassword);
    ASSERT_TRUE(holds(storage, kShortPassword)) << "the password should start inside the object";
    GetParam().letGo(*secret);
    EXPECT_FALSE(holds(storage, kShortPassword));
    secret->~Secret();
}

TEST_P(SecretLetGoTest, LeavesNoCopyInMemoryGivenBack) {
    const std::string password(kLongPassword);
    {
        testsupport::FreedMemoryWatch watch(password);
        {
            Secret secret(password);
            GetParam().letGo(secret);
        }
        EXPECT_GT(watch.blocksFreed(), 0u);
        EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretLetGoTest, testing::ValuesIn(kLetGoCases),
                         [](const testing::TestParamInfo<LetGoCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

TEST(SecretTest, DestroyedLeavesNothingInsideItsObjectOrInMemoryGivenBack) {
    alignas(Secret) std::array<unsigned char, sizeof(Secret)> storage{};
    (new (storage.data()) Secret(kShortPassword))->~Secret();
    EXPECT_FALSE(holds(storage, kShortPassword));

    const std::string password(kLongPassword);
    testsupport::FreedMemoryWatch watch(password);
    { const Secret secret(password); }
    EXPECT_EQ(watch.blocksFreed(), 1u);
    EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
}

// The watch itself finds a copy nothing overwrote: else every test built on it passes blindly.
TEST(SecretTest, TheWatchFindsAPlainStringsCopy) {
    const std::string password(kLongPassword);
    testsupport::FreedMemoryWatch watch(password);
    { const std::string copy(password); }
    EXPECT_EQ(watch.blocksHoldingMarker(), 1u);
}

TEST(SecretTest, TakesAStringsBytesAndOverwritesThem) {
    std::string text(kLongPassword);
    const std::size_t capacity = text.capacity();
    const char* buffer = text.data();
    const Secret secret = Secret::takenFrom(text);
    EXPECT_EQ(secret, kLongPassword);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "the string keeps its buffer, overwritten";
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

TEST(SecretTest, JoinsAppendsAndErasesLikeText) {
    Secret joined = Secret::joined({"pass", "word", "\r\n"});
    EXPECT_EQ(joined, "password\r\n");
    joined.append(std::string(100, 'x'));
    EXPECT_EQ(joined, "password\r\n" + std::string(100, 'x'));
    joined.eraseFront(8);
    EXPECT_EQ(joined, "\r\n" + std::string(100, 'x'));
    joined.eraseFront(500);
    EXPECT_TRUE(joined.empty());
    const Secret copy(Secret("abc"));
    EXPECT_EQ(Secret(copy), copy);
}

TEST(SecretWipeTest, OverwritesTheWholeBuffer) {
    std::string secret = "a password long enough to live on the heap";
    const std::size_t length = secret.size();
    secret.resize(5);  // bytes of the longer value still lie past the length
    wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(std::all_of(secret.data(), secret.data() + length, [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace platform
