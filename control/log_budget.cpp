// Counts each user's lines per interval and what was left out beyond the budget.
#include "control/log_budget.h"

#include <utility>

namespace control {

namespace {

// Users beyond this many make admit() forget the ones whose interval has ended with nothing
// left to tell.
constexpr std::size_t kUsersBeforeForgetting = 256;

}  // namespace

LogBudget::LogBudget(std::size_t lines, Clock::duration interval) : lines_(lines), interval_(interval) {}

// An interval takes in its start but not its end: with 60 seconds from second 100, 159 is inside
// and 160 has ended.
bool LogBudget::ended(const Interval& interval, Clock::time_point now) const {
    return now - interval.start >= interval_;
}

LogBudget::Verdict LogBudget::admit(User user, Clock::time_point now) {
    // Users with lines still to be told stay, so the map can grow past this number.
    if (intervals_.size() >= kUsersBeforeForgetting) {
        forgetEnded(now);
    }
    Verdict verdict;
    auto [entry, added] = intervals_.try_emplace(user, Interval{now});
    Interval& interval = entry->second;
    // The count goes out with the verdict before the interval is overwritten, or it would be lost.
    if (!added && ended(interval, now)) {
        verdict.leftOutBefore = interval.leftOut;
        interval = Interval{now};
    }
    // With lines_ at 5, a user's sixth line in one interval is refused and makes leftOut 1.
    if (interval.written < lines_) {
        ++interval.written;
        verdict.write = true;
    } else {
        ++interval.leftOut;
    }
    return verdict;
}

std::vector<LogBudget::LeftOut> LogBudget::takeLeftOut(Clock::time_point now) {
    std::vector<LeftOut> due;
    for (auto& [user, interval] : intervals_) {
        if (interval.leftOut > 0 && ended(interval, now)) {
            // Setting the count to 0 hands it out once and lets forgetEnded() below drop the
            // entry.
            due.push_back({user, std::exchange(interval.leftOut, 0)});
        }
    }
    forgetEnded(now);
    return due;
}

std::optional<LogBudget::Clock::time_point> LogBudget::nextLeftOutDue() const {
    std::optional<Clock::time_point> first;
    // The map is ordered by user, not by time, so every entry is looked at.
    for (const auto& [user, interval] : intervals_) {
        if (interval.leftOut > 0 && (!first || interval.start + interval_ < *first)) {
            first = interval.start + interval_;
        }
    }
    return first;
}

void LogBudget::forgetEnded(Clock::time_point now) {
    std::erase_if(intervals_,
                  [&](const auto& entry) { return entry.second.leftOut == 0 && ended(entry.second, now); });
}

}  // namespace control
