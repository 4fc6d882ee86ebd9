#include "platform/log.h"

#include "platform/descriptor.h"
#include "platform/settings.h"

#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

void openSystemLogOnce() {
    static const bool opened = [] {
        openlog("quillwortd", LOG_PID, LOG_DAEMON);
        return true;
    }();
    (void)opened;
}

}  // namespace

void log(std::string_view line) {
    openSystemLogOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (settings().logToStderr) {
        std::string withNewline(line);
        if (withNewline.empty() || withNewline.back() != '\n') {
            withNewline.push_back('\n');
        }
        writeAll(STDERR_FILENO, withNewline);
    }
}

bool debugEnabled() { return settings().debugEnabled; }

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace platform
