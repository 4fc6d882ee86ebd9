// Each user's CONNECT fields kept apart, for a bounded number of users.
#include "control/request_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "support/request_fields_of.h"

namespace control {

void PrintTo(const RequestFields& fields, std::ostream* out) {
    *out << "{" << fields.username.value_or("-") << ", "
         << (fields.password ? fields.password->reveal() : "-") << ", " << fields.cmdline.value_or("-")
         << "}";
}

namespace {

RequestFields fieldsOf(std::uint32_t user) {
    const std::string tag = std::to_string(user);
    return testsupport::requestFieldsOf("user" + tag, "a password long enough for the heap " + tag,
                                        "--verb " + tag);
}

void keep(RequestMemory& memory, std::uint32_t user, RequestFields fields) {
    memory.keep(user, fields);
}

TEST(RequestMemoryTest, EachUserRecallsOnlyItsOwnFields) {
    RequestMemory memory(64);
    keep(memory, 1000, fieldsOf(1000));
    keep(memory, 1001, fieldsOf(1001));
    EXPECT_EQ(memory.recall(1000), fieldsOf(1000));
    EXPECT_EQ(memory.recall(1001), fieldsOf(1001));
    EXPECT_EQ(memory.recall(1002), RequestFields{});

    // A later CONNECT's values replace the user's earlier ones, absent ones included.
    keep(memory, 1000, testsupport::requestFieldsOf("other", std::nullopt, "--verb 4"));
    EXPECT_EQ(memory.recall(1000), testsupport::requestFieldsOf("other", std::nullopt, "--verb 4"));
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

// Whether it keeps the fields or (with no room at all) not, the fields handed in are taken.
TEST(RequestMemoryTest, KeepingTakesTheFieldsHandedIn) {
    for (const std::size_t bound : {64u, 0u}) {
        RequestMemory memory(bound);
        RequestFields fields = fieldsOf(7);
        memory.keep(7, fields);
        EXPECT_TRUE(fields.password->empty()) << bound;
        EXPECT_EQ(memory.recall(7), bound == 0 ? RequestFields{} : fieldsOf(7)) << bound;
    }
}

}  // namespace
}  // namespace control
