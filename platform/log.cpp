// Writes log lines to syslog (facility daemon), and to stderr when asked.
#include "platform/log.h"

#include "platform/descriptor.h"
#include "platform/log_text.h"
#include "platform/settings.h"

#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

// The log sink is called from every layer as a free function, so its two switches are
// kept here, set once by configureLog.
bool copyToStandardError = false;
bool debugSwitch = false;

void openSystemLogOnce() {
    static const bool opened = [] {
        openlog("quillwortd", LOG_PID, LOG_DAEMON);
        return true;
    }();
    (void)opened;
}

}  // namespace

void configureLog(const Settings& settings) {
    copyToStandardError = settings.logToStderr;
    debugSwitch = settings.debugEnabled;
}

// A newline that ends the line is its end; anything else that could break or disguise it
// is escaped, whoever built the line and from whatever input.
void log(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    const std::string escaped = escapedForLog(line);
    openSystemLogOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(escaped.size()), escaped.data());
    if (copyToStandardError) {
        writeAll(STDERR_FILENO, escaped + "\n");
    }
}

bool debugEnabled() { return debugSwitch; }

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace platform
