// Reading a child's output pipe line by line on the main run loop.
#include "platform/pipe_line_reader.h"

#include "platform/run_loop.h"

#include <algorithm>

namespace platform {

void PipeLineReader::start(FileHandle pipe, std::size_t lineLimit, LineHandler onLine) {
    std::shared_ptr<PipeLineReader> reader(new PipeLineReader(std::move(pipe), lineLimit, std::move(onLine)));
    reader->readSome();
}

PipeLineReader::PipeLineReader(FileHandle pipe, std::size_t lineLimit, LineHandler onLine)
    : pipe_(mainRunLoop(), pipe.release()), lineLimit_(lineLimit), onLine_(std::move(onLine)) {}

void PipeLineReader::readSome() {
    pipe_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const std::error_code& error,
                                                                            std::size_t count) {
        self->take(std::string_view(self->chunk_.data(), count));
        if (error) {
            self->finish();
            return;
        }
        self->readSome();
    });
}

// Each byte is looked at once; a line never holds more than the limit.
void PipeLineReader::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (line_.size() < lineLimit_) {
            line_.append(piece.substr(0, lineLimit_ - line_.size()));
        }
        if (end == std::string_view::npos) {
            return;
        }
        handOverLine();
        bytes.remove_prefix(end + 1);
    }
}

void PipeLineReader::handOverLine() {
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    onLine_(line_);
    line_.clear();
}

void PipeLineReader::finish() {
    if (!line_.empty()) {
        handOverLine();
    }
    std::error_code ignored;
    pipe_.close(ignored);
}

}  // namespace platform
