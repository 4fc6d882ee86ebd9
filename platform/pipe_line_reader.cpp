// Reading a child's output pipe line by line on the main run loop.
#include "platform/pipe_line_reader.h"

#include <utility>

#include "platform/run_loop.h"

namespace platform {

// Feeds the pipe chunk by chunk to the line splitter until a read reports an error, end of file
// included. Each pending read's handler owns the reader, which is what keeps it alive once `start`
// has returned.
void PipeLineReader::start(FileHandle pipe, std::size_t keep, LineHandler onLine, EndHandler onEnd) {
    std::shared_ptr<PipeLineReader> reader(
        new PipeLineReader(std::move(pipe), keep, std::move(onLine), std::move(onEnd)));
    reader->readSome();
}

PipeLineReader::PipeLineReader(FileHandle pipe, std::size_t keep, LineHandler onLine, EndHandler onEnd)
    : pipe_(mainRunLoop(), pipe.release()), lines_(keep, std::move(onLine)), onEnd_(std::move(onEnd)) {}

void PipeLineReader::readSome() {
    pipe_.async_read_some(asio::buffer(chunk_),
                          [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                              // Taken before the error is looked at, so bytes that came with it
                              // still count.
                              self->lines_.take(std::string_view(self->chunk_.data(), count));
                              if (error) {
                                  self->finish();
                                  return;
                              }
                              self->readSome();
                          });
}

void PipeLineReader::finish() {
    lines_.finish();
    std::error_code ignored;
    pipe_.close(ignored);
    if (onEnd_) {
        // Emptied before the call, so the handler cannot run twice.
        std::exchange(onEnd_, {})();
    }
}

}  // namespace platform
