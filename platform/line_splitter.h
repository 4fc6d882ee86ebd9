// Cutting a byte stream into lines, keeping a limited number of bytes of each.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Cuts bytes arriving in any pieces into lines (LF or CR LF ends one), handing over each
// line without its line end and with at most `keep` bytes: the rest of a longer line is
// dropped. A CR that does not end a line (one not followed by the LF, or the last byte of
// the stream) stays in it. Each byte is looked at once, and no more than `keep` bytes are
// ever kept.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    LineSplitter(std::size_t keep, LineHandler onLine) : keep_(keep), onLine_(std::move(onLine)) {}

    void take(std::string_view bytes);
    // Hands over an unfinished last line, if any.
    void finish();

private:
    void handOverLine(bool endedByLineFeed);

    std::size_t keep_;
    LineHandler onLine_;
    std::string line_;            // the first `keep_` bytes of the current line
    std::size_t lineLength_ = 0;  // its whole length so far, the dropped bytes included
    bool lastByteWasCr_ = false;  // whether its last byte so far is a CR
};

}  // namespace platform
