// Cutting a byte stream into lines of a limited length.
#include "platform/line_splitter.h"

namespace platform {

void LineSplitter::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (line_.size() < limit_) {
            line_.append(piece.substr(0, limit_ - line_.size()));
        }
        if (end == std::string_view::npos) {
            return;
        }
        handOverLine();
        bytes.remove_prefix(end + 1);
    }
}

void LineSplitter::finish() {
    if (!line_.empty()) {
        handOverLine();
    }
}

void LineSplitter::handOverLine() {
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    onLine_(line_);
    line_.clear();
}

}  // namespace platform
