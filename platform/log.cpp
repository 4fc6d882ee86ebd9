// Writes log lines to syslog (facility daemon), and to stderr when asked.
#include "platform/log.h"

#include <syslog.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/log_text.h"
#include "platform/settings.h"

namespace platform {

namespace {

// The system log's two switches, set once by configureLog.
bool copyToStandardError = false;
bool debugSwitch = false;

void openSystemLogOnce() {
    static const bool opened = [] {
        openlog("quillwortd", LOG_PID, LOG_DAEMON);
        return true;
    }();
    (void)opened;
}

// The system log as a sink.
class SystemLog final : public LogSink {
public:
    void write(std::string_view line) override;
};

}  // namespace

void configureLog(const Settings& settings) {
    copyToStandardError = settings.logToStderr;
    debugSwitch = settings.debugEnabled;
}

LogSink& systemLog() {
    static SystemLog sink;
    return sink;
}

void log(std::string_view line) {
    systemLog().write(line);
}

// A newline that ends the line is its end; anything else that could break or disguise it
// is escaped, whoever built the line and from whatever input.
void SystemLog::write(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    std::string escapedLine;
    const std::string_view escaped = needsEscapingForLog(line) ? (escapedLine = escapedForLog(line)) : line;
    openSystemLogOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(escaped.size()), escaped.data());
    if (copyToStandardError) {
        writeAll(STDERR_FILENO, std::string(escaped) + "\n");
    }
}

bool debugEnabled() {
    return debugSwitch;
}

void writeStandardError(std::string_view text) {
    writeAll(STDERR_FILENO, text);
}

std::string textOrNull(const std::optional<std::string>& text) {
    return text ? *text : "(null)";
}

}  // namespace platform
