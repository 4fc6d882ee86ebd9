// The log capture of the test programs, put in front of platform::log at link time.
#include "support/captured_log.h"

#include "platform/log.h"

namespace testsupport {

namespace {

CapturedLog* activeCapture = nullptr;

}  // namespace

CapturedLog::CapturedLog() : previous_(activeCapture) { activeCapture = this; }

CapturedLog::~CapturedLog() { activeCapture = previous_; }

void CapturedLog::keep(std::string_view line) {
    if (activeCapture != nullptr) {
        activeCapture->lines_.emplace_back(line);
    }
}

bool CapturedLog::contains(std::string_view fragment) const {
    for (const auto& line : lines_) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string CapturedLog::joined() const {
    std::string all;
    for (const auto& line : lines_) {
        all += line;
        all += '\n';
    }
    return all;
}

}  // namespace testsupport

// The linker (--wrap) sends every call of platform::log here; the original stays
// reachable under its __real_ name.
void realLog(std::string_view line) __asm__("__real__ZN8platform3logESt17basic_string_viewIcSt11char_traitsIcEE");
void wrappedLog(std::string_view line) __asm__("__wrap__ZN8platform3logESt17basic_string_viewIcSt11char_traitsIcEE");

void wrappedLog(std::string_view line) {
    realLog(line);
    testsupport::CapturedLog::keep(line);
}
