// Gathers what an accepted client sends, on the main run loop, within a time limit.
#include "platform/client_reader.h"

#include "platform/run_loop.h"

#include <asio/error.hpp>

#include <algorithm>

namespace platform {

void ClientReader::start(int descriptor, std::size_t room, Duration timeLimit, PieceHandler onPiece,
                         EndHandler onEnd) {
    std::shared_ptr<ClientReader> reader(new ClientReader(descriptor, room, std::move(onPiece), std::move(onEnd)));
    reader->timeLimit_.expires_after(timeLimit);
    reader->timeLimit_.async_wait(
        [reader](const std::error_code& error) { reader->onTimeLimit(error); });
    reader->readNext();
}

ClientReader::ClientReader(int descriptor, std::size_t room, PieceHandler onPiece, EndHandler onEnd)
    : stream_(mainRunLoop(), descriptor),
      timeLimit_(mainRunLoop()),
      buffer_(room),
      room_(room),
      onPiece_(std::move(onPiece)),
      onEnd_(std::move(onEnd)) {}

void ClientReader::readNext() {
    stream_.async_read_some(readSpace(),
                            [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                self->onRead(error, count);
                            });
}

void ClientReader::onRead(const std::error_code& error, std::size_t count) {
    if (finished_) {
        return;
    }
    if (error == asio::error::operation_aborted) {  // cancelled when the time limit passed
        readWhatIsThere();
    } else if (error == asio::error::eof) {
        finish(ReadEnd::endOfStream);
    } else if (error) {
        finish(ReadEnd::failed);
    } else if (takePiece(count)) {
        timeLimitPassed_ ? readWhatIsThere() : readNext();
    }
}

void ClientReader::onTimeLimit(const std::error_code& error) {
    if (error || finished_) {
        return;
    }
    timeLimitPassed_ = true;
    // The pending read ends, with what it had or as cancelled; onRead then looks once more.
    std::error_code ignored;
    stream_.cancel(ignored);
}

// Takes, without waiting, the bytes that have already arrived; then reading ends.
void ClientReader::readWhatIsThere() {
    std::error_code error;
    stream_.non_blocking(true, error);
    for (;;) {
        const std::size_t count = stream_.read_some(readSpace(), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            finish(ReadEnd::timedOut);
            return;
        }
        if (error == asio::error::eof) {
            finish(ReadEnd::endOfStream);
            return;
        }
        if (error) {
            finish(ReadEnd::failed);
            return;
        }
        if (!takePiece(count)) {
            return;
        }
    }
}

asio::mutable_buffer ClientReader::readSpace() { return asio::buffer(buffer_.data(), std::min(room_, buffer_.size())); }

// Hands the piece on; false when reading has ended with it.
bool ClientReader::takePiece(std::size_t count) {
    room_ = onPiece_(std::string_view(buffer_.data(), count));
    if (room_ == 0) {
        finish(ReadEnd::stopped);
        return false;
    }
    return true;
}

void ClientReader::finish(ReadEnd end) {
    finished_ = true;
    std::error_code ignored;
    timeLimit_.cancel();
    stream_.non_blocking(false, ignored);
    stream_.native_non_blocking(false, ignored);
    stream_.release();
    onEnd_(end);
}

}  // namespace platform
