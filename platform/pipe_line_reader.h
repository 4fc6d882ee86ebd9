// Reading a child's output pipe line by line on the main run loop.
#pragma once

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/file_handle.h"
#include "platform/line_splitter.h"

namespace platform {

// Reads a pipe on the main run loop, without blocking it, and hands over each line without
// its line end (LF, or CR LF) and with at most `keep` bytes (see LineSplitter). At end of
// file, or when a read fails, an unfinished last line is handed over, the pipe closed and the
// end handler (if any) called. The reader keeps itself alive until then.
class PipeLineReader : public std::enable_shared_from_this<PipeLineReader> {
public:
    using LineHandler = LineSplitter::LineHandler;
    using EndHandler = std::function<void()>;

    static void start(FileHandle pipe, std::size_t keep, LineHandler onLine, EndHandler onEnd = {});

    PipeLineReader(const PipeLineReader&) = delete;
    PipeLineReader& operator=(const PipeLineReader&) = delete;

private:
    PipeLineReader(FileHandle pipe, std::size_t keep, LineHandler onLine, EndHandler onEnd);
    void readSome();
    void finish();

    asio::posix::stream_descriptor pipe_;
    LineSplitter lines_;
    EndHandler onEnd_;
    std::array<char, 4096> chunk_{};
};

}  // namespace platform
