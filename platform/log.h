#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Settings;

// Takes the log's switches from the settings (--log-stderr, --debug); until then both are
// off. Called once at start-up.
void configureLog(const Settings& settings);

// Writes one line to the system log (and to stderr when configured so).
void log(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    log(fmt::format(format, std::forward<Args>(args)...));
}

// The debug switch; extra diagnostics are logged only when it is on.
bool debugEnabled();

// Writes a fixed diagnostic text to standard error, unbuffered.
void writeStandardError(std::string_view text);

// How an optional text is shown in a log line: its value, or "(null)" when absent.
std::string textOrNull(const std::optional<std::string>& text);

// While alive, every logged line is also kept here (for tests).
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view fragment) const;
    std::string joined() const;
    void clear() { lines_.clear(); }

private:
    friend void log(std::string_view line);
    std::vector<std::string> lines_;
    CapturedLog* previous_;
};

}  // namespace platform
