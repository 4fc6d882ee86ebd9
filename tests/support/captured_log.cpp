// A log sink that keeps the lines handed to it, for a test to read.
#include "support/captured_log.h"

namespace testsupport {

void CapturedLog::write(std::string_view line) {
    lines_.emplace_back(line);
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
