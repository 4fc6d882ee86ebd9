// The service's log: one line at a time to the system log, optionally to stderr.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Settings;

// Takes the log's switches from the settings (--log-stderr, --debug); until then both are
// off. Called once at start-up.
void configureLog(const Settings& settings);

// Where log lines go. Code that logs is handed its sink, the system log unless told
// otherwise, so that a test hands it one of its own and reads what it logged.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Takes one line; a newline at its end is taken as its end.
    virtual void write(std::string_view line) = 0;
};

// The system log: each line to syslog (facility daemon, identity quillwortd), and to stderr
// when configured so, every control character in it escaped (see escapedForLog).
LogSink& systemLog();

// Writes one line to the system log.
void log(std::string_view line);

// Formats the line in place (no allocation for an ordinary line) and hands it to the sink.
template <typename... Args>
void logf(LogSink& sink, fmt::format_string<Args...> format, Args&&... args) {
    fmt::basic_memory_buffer<char, 256> line;
    fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
    sink.write(std::string_view(line.data(), line.size()));
}

// Formats the line and writes it to the system log.
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logf(systemLog(), format, std::forward<Args>(args)...);
}

// The debug switch; extra diagnostics are logged only when it is on.
bool debugEnabled();

// Writes a fixed diagnostic text to standard error, unbuffered.
void writeStandardError(std::string_view text);

// How an optional text is shown in a log line: its value, or "(null)" when absent.
std::string textOrNull(const std::optional<std::string>& text);

}  // namespace platform
