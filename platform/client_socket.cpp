// An accepted client connection, owned from accept to close: its request read, one reply written.
#include "platform/client_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/write.hpp>

#include "platform/descriptor.h"
#include "platform/run_loop.h"

namespace platform {

std::shared_ptr<ClientSocket> ClientSocket::adopt(int descriptor) {
    setCloseOnExec(descriptor);
    return std::shared_ptr<ClientSocket>(new ClientSocket(descriptor));
}

namespace {

// The socket's address family and protocol, which the socket object is opened with.
asio::generic::stream_protocol protocolOf(int descriptor) {
    int family = AF_UNSPEC;
    int protocol = 0;
    socklen_t length = sizeof family;
    ::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &family, &length);
    length = sizeof protocol;
    ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &length);
    return {family, protocol};
}

}  // namespace

ClientSocket::ClientSocket(int descriptor)
    : descriptor_(descriptor),
      stream_(mainRunLoop(), protocolOf(descriptor), descriptor),
      timeLimit_(mainRunLoop()) {}

ClientSocket::~ClientSocket() {
    close();
}

bool ClientSocket::isOpen() const {
    return stream_.is_open();
}

void ClientSocket::close() {
    std::error_code ignored;
    timeLimit_.cancel();
    stream_.close(ignored);
}

void ClientSocket::readRequest(std::size_t room, Duration timeLimit, PieceHandler onPiece, EndHandler onEnd) {
    buffer_.resize(room);
    room_ = room;
    onPiece_ = std::move(onPiece);
    onEnd_ = std::move(onEnd);
    reading_ = true;
    timeLimitPassed_ = false;
    timeLimit_.expires_after(timeLimit);
    timeLimit_.async_wait(
        [self = shared_from_this()](const std::error_code& error) { self->onReadTimeLimit(error); });
    readNext();
}

void ClientSocket::readNext() {
    stream_.async_read_some(readSpace(),
                            [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                self->onRead(error, count);
                            });
}

void ClientSocket::onRead(const std::error_code& error, std::size_t count) {
    if (!reading_) {
        return;
    }
    if (error == asio::error::operation_aborted) {  // cancelled when the time limit passed
        readWhatIsThere();
    } else if (error == asio::error::eof) {
        finishReading(ReadEnd::endOfStream);
    } else if (error) {
        finishReading(ReadEnd::failed);
    } else if (takePiece(count)) {
        timeLimitPassed_ ? readWhatIsThere() : readNext();
    }
}

void ClientSocket::onReadTimeLimit(const std::error_code& error) {
    if (error || !reading_) {
        return;
    }
    timeLimitPassed_ = true;
    // The pending read ends, with what it had or as cancelled; onRead then looks once more.
    std::error_code ignored;
    stream_.cancel(ignored);
}

// Takes, without waiting, the bytes that have already arrived; then reading ends.
void ClientSocket::readWhatIsThere() {
    std::error_code error;
    stream_.non_blocking(true, error);
    for (;;) {
        const std::size_t count = stream_.read_some(readSpace(), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            finishReading(ReadEnd::timedOut);
            return;
        }
        if (error == asio::error::eof) {
            finishReading(ReadEnd::endOfStream);
            return;
        }
        if (error) {
            finishReading(ReadEnd::failed);
            return;
        }
        if (!takePiece(count)) {
            return;
        }
    }
}

asio::mutable_buffer ClientSocket::readSpace() {
    return asio::buffer(buffer_.data(), std::min(room_, buffer_.size()));
}

// Hands the piece on; false when reading has ended with it.
bool ClientSocket::takePiece(std::size_t count) {
    room_ = onPiece_(std::string_view(buffer_.data(), count));
    if (room_ == 0) {
        finishReading(ReadEnd::stopped);
        return false;
    }
    return true;
}

void ClientSocket::finishReading(ReadEnd end) {
    reading_ = false;
    timeLimit_.cancel();
    buffer_ = {};
    const EndHandler onEnd = std::exchange(onEnd_, {});
    onPiece_ = {};
    onEnd(end);
}

void ClientSocket::replyAndClose(std::string text, Duration timeLimit, SentHandler onSent) {
    reply_ = std::move(text);
    onSent_ = std::move(onSent);
    if (!stream_.is_open()) {
        onWritten(asio::error::bad_descriptor, 0);
        return;
    }
    timeLimit_.expires_after(timeLimit);
    timeLimit_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) {  // the client has not taken the reply in time: the write ends as cancelled
            std::error_code ignored;
            self->stream_.cancel(ignored);
        }
    });
    asio::async_write(stream_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                          self->onWritten(error, count);
                      });
}

void ClientSocket::onWritten(const std::error_code& error, std::size_t count) {
    close();
    const bool sent = !error && count == reply_.size();
    reply_.clear();
    if (const SentHandler onSent = std::exchange(onSent_, {})) {
        onSent(sent);
    }
}

}  // namespace platform
