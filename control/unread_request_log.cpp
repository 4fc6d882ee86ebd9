// Budgets the lines about unreadable requests per user and tells what was left out, on a timer.
#include "control/unread_request_log.h"

#include <algorithm>
#include <string>

#include "platform/log.h"
#include "platform/monotonic_clock.h"
#include "platform/timer.h"

namespace control {

// Each line is put to the budget, then either written or left out and counted, with a one-shot
// timer to tell the count later. A user's count comes out by one of two paths: ahead of that
// user's next line, when the verdict carries it, or from the timer, which is set again while the
// budget still has counts to tell. The settings are held by reference, so they must outlive this
// object.
UnreadRequestLog::UnreadRequestLog(const platform::Settings& settings)
    : settings_(settings), budget_(settings.unreadRequestLines, settings.unreadRequestInterval) {}

// The timer's callback holds a bare `this`, so it must not fire once the object is gone.
UnreadRequestLog::~UnreadRequestLog() {
    if (reportTimer_) {
        reportTimer_->invalidate();
    }
}

void UnreadRequestLog::write(LogBudget::User user, std::string_view line, Channel channel) {
    const LogBudget::Verdict verdict = budget_.admit(user, platform::monotonicNow());
    // The count goes first, so it is told before the line that follows the gap. It goes to the log
    // even when that line is for standard error.
    if (verdict.leftOutBefore > 0) {
        tellLeftOut(user, verdict.leftOutBefore);
    }
    if (verdict.write) {
        if (channel == Channel::log) {
            platform::log(line);
        } else {
            platform::writeStandardError(std::string(line) + "\n");
        }
    } else {
        scheduleReport();
    }
}

void UnreadRequestLog::tellLeftOut(LogBudget::User user, std::uint64_t lines) const {
    const std::string whose =
        user ? fmt::format("user {}", *user) : std::string("clients whose user is not known");
    platform::logf("{} more lines about unreadable requests of {} left out (at most {} every {} ms per user)",
                   lines, whose, settings_.unreadRequestLines, settings_.unreadRequestInterval.count());
}

// One timer at a time, for the first interval that has lines to tell.
void UnreadRequestLog::scheduleReport() {
    if (reportTimer_) {
        return;
    }
    const auto due = budget_.nextLeftOutDue();
    if (!due) {
        return;
    }
    // Rounded up, since rounding down could fire the timer before the interval has ended; a due
    // time already past still gets a delay of one tick.
    const auto delay = std::max(platform::Duration(1),
                                std::chrono::ceil<platform::Duration>(*due - platform::monotonicNow()));
    reportTimer_ = platform::Timer::scheduleOnce(delay, {}, [this](platform::Timer&) { reportDue(); });
}

void UnreadRequestLog::reportDue() {
    // Cleared first, because scheduleReport returns at once while a timer is set and later counts
    // would then wait untold.
    reportTimer_.reset();
    for (const LogBudget::LeftOut& leftOut : budget_.takeLeftOut(platform::monotonicNow())) {
        tellLeftOut(leftOut.user, leftOut.lines);
    }
    scheduleReport();
}

}  // namespace control
