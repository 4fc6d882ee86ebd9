// Each user's CONNECT fields kept apart, for a bounded number of users.
#include "control/request_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/secret_wipe.h"

namespace control {

void PrintTo(const RequestFields& fields, std::ostream* out) {
    *out << "{" << fields.username.value_or("-") << ", " << fields.password.value_or("-") << ", "
         << fields.cmdline.value_or("-") << "}";
}

namespace {

RequestFields fieldsOf(std::uint32_t user) {
    const std::string tag = std::to_string(user);
    return {"user" + tag, "a password long enough for the heap " + tag, "--verb " + tag};
}

void keep(RequestMemory& memory, std::uint32_t user, RequestFields fields) {
    memory.keep(user, fields);
}

// True when every byte of the string's buffer, beyond its length too, is zero.
bool bufferIsZero(const std::string& text, std::size_t length) {
    return std::all_of(text.data(), text.data() + length, [](char c) { return c == '\0'; });
}

TEST(RequestMemoryTest, EachUserRecallsOnlyItsOwnFields) {
    RequestMemory memory(64);
    keep(memory, 1000, fieldsOf(1000));
    keep(memory, 1001, fieldsOf(1001));
    EXPECT_EQ(memory.recall(1000), fieldsOf(1000));
    EXPECT_EQ(memory.recall(1001), fieldsOf(1001));
    EXPECT_EQ(memory.recall(1002), RequestFields{});

    // A later CONNECT's values replace the user's earlier ones, absent ones included.
    keep(memory, 1000, {"other", std::nullopt, "--verb 4"});
    EXPECT_EQ(memory.recall(1000), (RequestFields{"other", std::nullopt, "--verb 4"}));
    EXPECT_EQ(memory.size(), 2u);
}

TEST(RequestMemoryTest, DropsTheUserUnusedLongestBeyondItsBound) {
    RequestMemory memory(3);
    for (std::uint32_t user : {1u, 2u, 3u}) {
        keep(memory, user, fieldsOf(user));
    }
    memory.recall(1);  // user 2 is now the one unused longest
    keep(memory, 4, fieldsOf(4));
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory.recall(2), RequestFields{});
    for (std::uint32_t user : {1u, 3u, 4u}) {
        EXPECT_EQ(memory.recall(user), fieldsOf(user)) << user;
    }
    // Keeping counts as a use as well: 1 is now the oldest.
    keep(memory, 3, fieldsOf(3));
    keep(memory, 4, fieldsOf(4));
    keep(memory, 5, fieldsOf(5));
    EXPECT_EQ(memory.recall(1), RequestFields{});
    EXPECT_EQ(memory.size(), 3u);
}

// Whether it keeps the fields or (with no room at all) not, keeping overwrites the
// password handed in.
TEST(RequestMemoryTest, KeepingWipesThePasswordHandedIn) {
    for (const std::size_t bound : {64u, 0u}) {
        RequestMemory memory(bound);
        RequestFields fields = fieldsOf(7);
        const std::size_t capacity = fields.password->capacity();
        memory.keep(7, fields);
        EXPECT_TRUE(bufferIsZero(*fields.password, capacity)) << bound;
        EXPECT_EQ(memory.recall(7), bound == 0 ? RequestFields{} : fieldsOf(7)) << bound;
    }
}

TEST(SecretWipeTest, OverwritesTheWholeBuffer) {
    std::string secret = "a password long enough to live on the heap";
    const std::size_t length = secret.size();
    secret.resize(5);  // bytes of the longer value still lie past the length
    platform::wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(bufferIsZero(secret, length));

    std::string shortSecret = "pw";
    platform::wipeSecret(shortSecret);
    EXPECT_TRUE(bufferIsZero(shortSecret, shortSecret.capacity()));
}

}  // namespace
}  // namespace control
