// The per-user budget of log lines: a few per interval, the rest counted and told once.
#include "control/log_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace control {
namespace {

using namespace std::chrono_literals;
using Clock = LogBudget::Clock;

constexpr std::uint32_t kStormer = 1000;
constexpr std::uint32_t kOther = 1001;

// Admits `count` lines of the user at `at`; how many may be written.
int writtenOf(LogBudget& budget, LogBudget::User user, int count, Clock::time_point at) {
    int written = 0;
    for (int line = 0; line < count; ++line) {
        written += budget.admit(user, at).write ? 1 : 0;
    }
    return written;
}

TEST(LogBudget, WritesAFewLinesPerUserAndIntervalAndCountsTheRest) {
    const Clock::time_point start{};
    LogBudget budget(3, 1s);

    EXPECT_EQ(writtenOf(budget, kStormer, 1000, start), 3);
    // Another user, and the clients whose user is not known, have budgets of their own.
    EXPECT_EQ(writtenOf(budget, kOther, 2, start + 10ms), 2);
    EXPECT_EQ(writtenOf(budget, std::nullopt, 5, start + 10ms), 3);
    EXPECT_EQ(budget.nextLeftOutDue(), start + 1s);

    // Nothing is told before a user's interval has ended; then its count, once.
    EXPECT_TRUE(budget.takeLeftOut(start + 999ms).empty());
    EXPECT_EQ(budget.takeLeftOut(start + 1s), (std::vector<LogBudget::LeftOut>{{kStormer, 997}}));
    EXPECT_EQ(budget.nextLeftOutDue(), start + 1010ms);
    EXPECT_EQ(budget.takeLeftOut(start + 2s), (std::vector<LogBudget::LeftOut>{{std::nullopt, 2}}));
    EXPECT_TRUE(budget.takeLeftOut(start + 3s).empty());
    EXPECT_EQ(budget.nextLeftOutDue(), std::nullopt);

    // A new interval starts with the user's next line.
    EXPECT_EQ(writtenOf(budget, kStormer, 4, start + 1500ms), 3);
    EXPECT_EQ(budget.nextLeftOutDue(), start + 2500ms);
}

TEST(LogBudget, TellsWhatWasLeftOutBeforeTheNextLineWhenNotTakenYet) {
    const Clock::time_point start{};
    LogBudget budget(1, 1s);
    EXPECT_TRUE(budget.admit(kStormer, start).write);
    EXPECT_FALSE(budget.admit(kStormer, start + 1ms).write);
    EXPECT_FALSE(budget.admit(kStormer, start + 2ms).write);

    const LogBudget::Verdict next = budget.admit(kStormer, start + 1s);
    EXPECT_TRUE(next.write);
    EXPECT_EQ(next.leftOutBefore, 2u);
    // Told once: not again when taken.
    EXPECT_TRUE(budget.takeLeftOut(start + 5s).empty());
}

}  // namespace
}  // namespace control
