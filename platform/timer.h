// Timer: a one-shot or repeating timer on the main run loop.
#pragma once

#include <any>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "platform/settings.h"

namespace platform {

// A timer on the main run loop. A repeating timer ticks on a fixed grid counted from its
// scheduling; ticks that fall due while the loop is held are not made up: it fires once
// when the loop is free and then keeps to its grid. The run loop keeps a valid timer
// alive; invalidate() stops it for good.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Tick = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> scheduleRepeating(Duration interval, std::any userInfo, Tick tick);
    static std::shared_ptr<Timer> scheduleOnce(Duration delay, std::any userInfo, Tick tick);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const { return valid_; }
    const std::any& userInfo() const { return userInfo_; }

private:
    Timer(Duration interval, bool repeats, std::any userInfo, Tick tick);
    void armFor(asio::steady_timer::time_point due);
    void fire();

    asio::steady_timer timer_;
    Duration interval_;
    bool repeats_;
    bool valid_ = true;
    std::any userInfo_;
    Tick tick_;
    asio::steady_timer::time_point due_;
};

}  // namespace platform
