// Writes log lines to syslog (facility daemon), and to stderr when asked.
#include "platform/log.h"

#include "platform/descriptor.h"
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

void log(std::string_view line) {
    openSystemLogOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (copyToStandardError) {
        std::string withNewline(line);
        if (withNewline.empty() || withNewline.back() != '\n') {
            withNewline.push_back('\n');
        }
        writeAll(STDERR_FILENO, withNewline);
    }
}

bool debugEnabled() { return debugSwitch; }

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace platform
