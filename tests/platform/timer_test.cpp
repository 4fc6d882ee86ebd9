// Timers: missed ticks skipped, one-shot timers that fire alone, invalidated ones silent.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/run_loop.h"
#include "support/run_loop_wait.h"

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

// The loop is held from the first tick until 0.2 intervals before the third grid point. A
// timer that made up the missed tick would fire twice at once when the loop is free; one that
// counted its interval anew from the late tick would fire 0.8 intervals after that grid
// point. Only lateness can move a tick, so each check bounds a tick from below by its grid
// point, and from above only by half an interval: what sets apart a tick on the grid from one
// restarted at the late tick, far above a busy machine's scheduling delay.
TEST_F(TimerTest, RepeatingTimerSkipsTicksMissedWhileTheLoopWasHeld) {
    constexpr auto kInterval = 600ms;
    std::vector<Clock::duration> ticks;
    const auto scheduled = Clock::now();
    auto timer = Timer::scheduleRepeating(kInterval, std::any(), [&](Timer& fired) {
        ticks.push_back(Clock::now() - scheduled);
        if (ticks.size() == 1) {
            std::this_thread::sleep_until(scheduled + 2 * kInterval + kInterval * 4 / 5);
        }
        if (ticks.size() == 3) {
            fired.invalidate();
        }
    });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return ticks.size() == 3; }, 60s));
    EXPECT_GE(ticks[0], kInterval);
    // After the hold it fires once, then keeps to the grid counted from its scheduling.
    EXPECT_GE(ticks[1], 2 * kInterval + kInterval * 4 / 5);
    const auto gridPointAfterTheLateTick = (ticks[1] / kInterval + 1) * kInterval;
    EXPECT_GE(ticks[2], gridPointAfterTheLateTick);
    EXPECT_LT(ticks[2] - gridPointAfterTheLateTick, kInterval / 2);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, OneShotTimerFiresOnceWithItsUserInfoEvenWhenNobodyHoldsIt) {
    int fired = 0;
    int seen = 0;
    Timer::scheduleOnce(10ms, std::any(7), [&](Timer& timer) {
        ++fired;
        seen = std::any_cast<int>(timer.userInfo());
    });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return fired > 0; }, 60s));
    // Fired, it leaves nothing pending in the loop.
    EXPECT_TRUE(testsupport::drainRunLoop());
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
