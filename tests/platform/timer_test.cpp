// Timers: missed ticks skipped, one-shot timers that fire alone, invalidated ones silent.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/run_loop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TimerTest : public testing::Test {
protected:
    void SetUp() override { mainRunLoop().restart(); }
    void TearDown() override {
        mainRunLoop().run_for(50ms);  // let cancelled waits finish
    }
};

TEST_F(TimerTest, RepeatingTimerSkipsTicksMissedWhileTheLoopWasHeld) {
    std::vector<Clock::duration> ticks;
    const auto scheduled = Clock::now();
    auto timer = Timer::scheduleRepeating(100ms, std::any(), [&](Timer& fired) {
        ticks.push_back(Clock::now() - scheduled);
        if (ticks.size() == 1) {
            std::this_thread::sleep_for(330ms);  // holds the loop across three grid points
        }
        if (ticks.size() == 3) {
            fired.invalidate();
        }
    });
    mainRunLoop().run_for(2s);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_GE(ticks[0], 100ms);
    // After the hold it fires once, then keeps to the grid counted from its scheduling.
    EXPECT_GE(ticks[1], 430ms);
    EXPECT_LT(ticks[2] - ticks[1], 100ms);
    const auto offGrid = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[2]).count() % 100;
    EXPECT_LT(offGrid, 40);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, OneShotTimerFiresOnceWithItsUserInfoEvenWhenNobodyHoldsIt) {
    int fired = 0;
    int seen = 0;
    Timer::scheduleOnce(10ms, std::any(7), [&](Timer& timer) {
        ++fired;
        seen = std::any_cast<int>(timer.userInfo());
    });
    mainRunLoop().run_for(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seen, 7);
}

TEST_F(TimerTest, InvalidatedTimerNeverTicks) {
    int fired = 0;
    auto timer = Timer::scheduleRepeating(10ms, std::any(), [&](Timer&) { ++fired; });
    timer->invalidate();
    mainRunLoop().run_for(60ms);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace platform
