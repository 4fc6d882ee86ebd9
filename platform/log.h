// The service's log: one line at a time to the system log, optionally to stderr.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Settings;

// Takes the log's switches from the settings (--log-stderr, --debug); until then both are
// off. Called once at start-up.
void configureLog(const Settings& settings);

// Writes one line to the system log (and to stderr when configured so), every control
// character in it escaped (see escapedForLog); a newline at its end is taken as its end.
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

}  // namespace platform
