// Cutting a byte stream into lines of a limited length.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Cuts bytes arriving in any pieces into lines (LF or CR LF ends one), handing over each
// line without its line end, cut at a limit: the rest of a longer line is dropped. Each byte
// is looked at once, and no more than the limit is ever kept.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    LineSplitter(std::size_t limit, LineHandler onLine) : limit_(limit), onLine_(std::move(onLine)) {}

    void take(std::string_view bytes);
    // Hands over an unfinished last line, if any.
    void finish();

private:
    void handOverLine();

    std::size_t limit_;
    LineHandler onLine_;
    std::string line_;
};

}  // namespace platform
