// The lines a client's unreadable request writes, within each local user's budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "control/log_budget.h"
#include "platform/settings.h"

namespace platform {
class Timer;
}

namespace control {

// Writes what went wrong with a client's request (a read that failed, a request incomplete or
// refused) for at most settings.unreadRequestLines lines per local user in each
// settings.unreadRequestInterval, so that no user can flood the log and hide the lines that
// matter. What is left out is told in one line per user once the interval has ended.
class UnreadRequestLog {
public:
    enum class Channel { log, standardError };

    explicit UnreadRequestLog(const platform::Settings& settings);
    ~UnreadRequestLog();
    UnreadRequestLog(const UnreadRequestLog&) = delete;
    UnreadRequestLog& operator=(const UnreadRequestLog&) = delete;

    // `line` without its newline.
    void write(LogBudget::User user, std::string_view line, Channel channel);

private:
    void tellLeftOut(LogBudget::User user, std::uint64_t lines) const;
    void scheduleReport();
    void reportDue();

    const platform::Settings& settings_;
    LogBudget budget_;
    std::shared_ptr<platform::Timer> reportTimer_;  // while lines left out wait to be told
};

}  // namespace control
