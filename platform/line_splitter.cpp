// Cutting a byte stream into lines, keeping a limited number of bytes of each.
#include "platform/line_splitter.h"

namespace platform {

void LineSplitter::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (line_.size() < keep_) {
            line_.append(piece.substr(0, keep_ - line_.size()));
        }
        if (!piece.empty()) {
            lineLength_ += piece.size();
            lastByteWasCr_ = piece.back() == '\r';
        }
        if (end == std::string_view::npos) {
            return;
        }
        handOverLine(true);
        bytes.remove_prefix(end + 1);
    }
}

void LineSplitter::finish() {
    if (lineLength_ != 0) {
        handOverLine(false);
    }
}

// The CR of a CR LF is part of the line end, when it was kept at all.
void LineSplitter::handOverLine(bool endedByLineFeed) {
    if (endedByLineFeed && lastByteWasCr_ && lineLength_ == line_.size()) {
        line_.pop_back();
    }
    onLine_(line_);
    line_.clear();
    lineLength_ = 0;
    lastByteWasCr_ = false;
}

}  // namespace platform
