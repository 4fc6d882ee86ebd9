// One-shot and repeating timers on the run loop that skip ticks missed while it was held.
#include "platform/timer.h"

#include "platform/run_loop.h"

namespace platform {

std::shared_ptr<Timer> Timer::scheduleRepeating(Duration interval, std::any userInfo, Tick tick) {
    std::shared_ptr<Timer> timer(new Timer(interval, true, std::move(userInfo), std::move(tick)));
    timer->armFor(asio::steady_timer::clock_type::now() + interval);
    return timer;
}

std::shared_ptr<Timer> Timer::scheduleOnce(Duration delay, std::any userInfo, Tick tick) {
    std::shared_ptr<Timer> timer(new Timer(delay, false, std::move(userInfo), std::move(tick)));
    timer->armFor(asio::steady_timer::clock_type::now() + delay);
    return timer;
}

Timer::Timer(Duration interval, bool repeats, std::any userInfo, Tick tick)
    : timer_(mainRunLoop()),
      interval_(interval),
      repeats_(repeats),
      userInfo_(std::move(userInfo)),
      tick_(std::move(tick)) {}

void Timer::invalidate() {
    valid_ = false;
    timer_.cancel();
}

void Timer::armFor(asio::steady_timer::time_point due) {
    due_ = due;
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error && self->valid_) {
            self->fire();
        }
    });
}

void Timer::fire() {
    if (repeats_) {
        // Next point of the grid strictly after now: missed ticks are skipped.
        const auto now = asio::steady_timer::clock_type::now();
        auto next = due_ + interval_;
        if (next <= now) {
            next += ((now - next) / interval_ + 1) * interval_;
        }
        armFor(next);
    } else {
        valid_ = false;
    }
    // The tick may invalidate this timer or drop the last outside reference to it;
    // the pending wait (or this local) keeps it alive until the tick has returned.
    auto keepAlive = shared_from_this();
    tick_(*this);
}

}  // namespace platform
