// An accepted client connection, owned from accept to close: its request read, one reply written.
#include "platform/client_socket.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/descriptor.h"
#include "platform/free_memory.h"
#include "platform/run_loop.h"
#include "platform/secret.h"
#include "platform/socket_diag.h"

namespace platform {

namespace {

// The bytes of one read, taken by the piece handler and then overwritten: every client's
// reads go through it, on the run loop's one thread.
std::array<char, 4096> sharedReadBuffer;

// Clients open now, and the most open at once since the memory was last given back. Once a
// crowd of clients has gone, what they used is given back to the system.
constexpr std::size_t kCrowd = 256;
std::size_t openClients = 0;
std::size_t peakOpenClients = 0;

void countOpened() {
    peakOpenClients = std::max(peakOpenClients, ++openClients);
}

void countGone() {
    if (--openClients == 0 && peakOpenClients >= kCrowd) {
        peakOpenClients = 0;
        releaseFreeMemory();
    }
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

std::shared_ptr<ClientSocket> ClientSocket::adopt(int descriptor, std::optional<TcpEnds> ends) {
    return std::shared_ptr<ClientSocket>(new ClientSocket(descriptor, std::move(ends)));
}

ClientSocket::ClientSocket(int descriptor, std::optional<TcpEnds> ends)
    : descriptor_(descriptor), ends_(std::move(ends)), timeLimit_(mainRunLoop()) {
    countOpened();
}

ClientSocket::~ClientSocket() {
    release();
    countGone();
}

std::optional<DiagSocket> ClientSocket::peerSocket() {
    if (!peerSocket_) {
        peerSocket_ = ends_ ? connectionSocket(ends_->peer, ends_->own) : peerSocketOf(descriptor_);
    }
    return *peerSocket_;
}

std::optional<std::uint32_t> ClientSocket::peerUserId() {
    const std::optional<DiagSocket> peer = peerSocket();
    return peer ? std::optional(peer->userId) : std::nullopt;
}

// Stops waiting and closes the descriptor, telling nobody.
void ClientSocket::release() {
    timeLimit_.cancel();
    ClientReadiness::ofMainRunLoop().forget(descriptor_);
    closeDescriptor(descriptor_);
    descriptor_ = -1;
}

void ClientSocket::close() {
    release();
    if (reading_ || writing_) {
        postToMainRunLoop([self = shared_from_this()] {
            self->reading_ ? self->finishReading(ReadEnd::failed) : self->finishWriting(false);
        });
    }
}

// Waits until the client is ready for `events`; false when it cannot be watched.
bool ClientSocket::awaitReady(std::uint32_t events) {
    return ClientReadiness::ofMainRunLoop().awaitOnce(descriptor_, events,
                                                      [self = shared_from_this()] { self->onReady(); });
}

void ClientSocket::onReady() {
    if (reading_) {
        readAvailable();
    } else if (writing_) {
        writeWhatFits();
    }
}

// The time limit runs from the start of the read or the write; its timer is set only once
// the client makes the service wait.
void ClientSocket::startTimeLimit(std::chrono::steady_clock::time_point deadline) {
    if (timeLimitStarted_) {
        return;
    }
    timeLimitStarted_ = true;
    timeLimit_.expires_at(deadline);
    timeLimit_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) {
            self->onTimeLimit();
        }
    });
}

void ClientSocket::onTimeLimit() {
    timeLimitStarted_ = false;
    timeLimitPassed_ = true;
    if (reading_) {
        readAvailable();  // what came meanwhile still counts
    } else if (writing_) {
        release();
        finishWriting(false);
    }
}

void ClientSocket::readRequest(std::size_t room, Duration timeLimit, PieceHandler onPiece, EndHandler onEnd) {
    room_ = room;
    onPiece_ = std::move(onPiece);
    onEnd_ = std::move(onEnd);
    reading_ = true;
    timeLimitPassed_ = false;
    deadline_ = std::chrono::steady_clock::now() + timeLimit;
    readAvailable();
}

// Takes what has arrived; then reading ends, or waits for more within the time limit.
void ClientSocket::readAvailable() {
    if (takeArrived()) {
        return;
    }
    if (timeLimitPassed_) {
        finishReading(ReadEnd::timedOut);
        return;
    }
    startTimeLimit(deadline_);
    if (!awaitReady(EPOLLIN)) {
        finishReading(ReadEnd::failed);
    }
}

// Takes, without waiting, the bytes that have already arrived; true when reading has ended.
bool ClientSocket::takeArrived() {
    for (;;) {
        const std::size_t wanted = std::min(room_, sharedReadBuffer.size());
        const ssize_t count = ::recv(descriptor_, sharedReadBuffer.data(), wanted, MSG_DONTWAIT);
        if (count > 0) {
            if (!takePiece(static_cast<std::size_t>(count))) {
                return true;
            }
        } else if (count == 0) {
            finishReading(ReadEnd::endOfStream);
            return true;
        } else if (wouldBlock()) {
            return false;
        } else if (errno != EINTR) {
            finishReading(ReadEnd::failed);
            return true;
        }
    }
}

std::span<const char> ClientSocket::sharedReadBufferForTesting() {
    return sharedReadBuffer;
}

// Hands the piece on; false when reading has ended with it.
bool ClientSocket::takePiece(std::size_t count) {
    const WipedOnExit handedOn(std::span<char>(sharedReadBuffer).first(count));
    room_ = onPiece_(std::string_view(sharedReadBuffer.data(), count));
    if (room_ == 0) {
        finishReading(ReadEnd::stopped);
        return false;
    }
    return true;
}

void ClientSocket::finishReading(ReadEnd end) {
    reading_ = false;
    timeLimit_.cancel();
    timeLimitStarted_ = false;
    const EndHandler onEnd = std::exchange(onEnd_, {});
    onPiece_ = {};
    onEnd(end);
}

void ClientSocket::replyAndClose(std::string text, Duration timeLimit, SentHandler onSent) {
    reply_ = std::move(text);
    written_ = 0;
    onSent_ = std::move(onSent);
    writing_ = true;
    timeLimitPassed_ = false;
    deadline_ = std::chrono::steady_clock::now() + timeLimit;
    writeWhatFits();
}

// Writes what the socket takes now; the rest once it has room, within the time limit.
void ClientSocket::writeWhatFits() {
    while (isOpen() && written_ < reply_.size()) {
        const ssize_t count = ::send(descriptor_, reply_.data() + written_, reply_.size() - written_,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0) {
            written_ += static_cast<std::size_t>(count);
        } else if (wouldBlock()) {
            startTimeLimit(deadline_);
            if (awaitReady(EPOLLOUT)) {
                return;
            }
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    const bool sent = isOpen() && written_ == reply_.size();
    release();
    finishWriting(sent);
}

void ClientSocket::finishWriting(bool sent) {
    writing_ = false;
    reply_.clear();
    if (const SentHandler onSent = std::exchange(onSent_, {})) {
        onSent(sent);
    }
}

}  // namespace platform
