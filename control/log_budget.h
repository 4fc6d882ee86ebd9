// How many log lines each local user's unreadable requests may write: a few per interval, the rest counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace control {

// A budget of log lines per local user: at most `lines` in each interval, counted from the
// user's first line after the last interval ended. The lines beyond it are left out and
// counted, to be told once in one line. The time is handed in, so the logic runs without a clock.
class LogBudget {
public:
    using Clock = std::chrono::steady_clock;
    // A local user's id, or none for the clients whose user could not be found out: they
    // share one budget.
    using User = std::optional<std::uint32_t>;

    LogBudget(std::size_t lines, Clock::duration interval);

    struct Verdict {
        bool write = false;
        // Lines of this user's ended interval left out and not told yet: to be told before
        // this line.
        std::uint64_t leftOutBefore = 0;
    };
    // Whether a line of this user may be written now; counts it either way.
    Verdict admit(User user, Clock::time_point now);

    struct LeftOut {
        User user;
        std::uint64_t lines = 0;

        bool operator==(const LeftOut&) const = default;
    };
    // The users whose interval has ended by `now` with lines left out, and how many; each count
    // is handed out once.
    std::vector<LeftOut> takeLeftOut(Clock::time_point now);
    // When the first interval with lines left out ends; none when no line waits to be told.
    std::optional<Clock::time_point> nextLeftOutDue() const;

private:
    struct Interval {
        Clock::time_point start;
        std::size_t written = 0;
        std::uint64_t leftOut = 0;
    };
    bool ended(const Interval& interval, Clock::time_point now) const;
    void forgetEnded(Clock::time_point now);

    std::size_t lines_;
    Clock::duration interval_;
    std::map<User, Interval> intervals_;
};

}  // namespace control
