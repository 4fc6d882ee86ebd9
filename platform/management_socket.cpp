// A connected local socket on the run loop with buffered reads and writes and three events.
#include "platform/management_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/descriptor.h"
#include "platform/management_listener.h"
#include "platform/run_loop.h"

namespace platform {

// Takes one connection through connecting, connected and closed. `adopt` prepares the descriptor
// and `start` posts the step that reports connected; after that a wait for readability leads to
// one read, a data event and the next wait. Writes go out at once as far as the kernel takes them,
// and a wait for writability resumes the rest. The wait handlers hold weak references, so a
// pending wait does not keep the socket alive. A failed send, receive or read wait ends in
// `closeAndReportDisconnected`.
ManagementSocket::ManagementSocket(asio::local::stream_protocol::socket connected)
    : socket_(std::move(connected)) {}

std::shared_ptr<ManagementSocket> ManagementSocket::adopt(asio::local::stream_protocol::socket connected) {
    std::shared_ptr<ManagementSocket> socket(new ManagementSocket(std::move(connected)));
    std::error_code error;
    socket->socket_.non_blocking(true, error);
    // When either setting fails, this pointer is the only owner, so returning null also destroys
    // the object and closes the connection.
    if (error || !setCloseOnExec(socket->socket_.native_handle())) {
        return nullptr;
    }
    return socket;
}

void ManagementSocket::setReceiver(std::shared_ptr<ManagementSocketReceiver> receiver) {
    receiver_ = std::move(receiver);
}

void ManagementSocket::start() {
    asio::post(socket_.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->finishConnecting();
        }
    });
}

void ManagementSocket::finishConnecting() {
    // The socket may have been closed since `start` posted this step, or `start` called twice; no
    // connected event may follow then.
    if (phase_ != Phase::connecting) {
        return;
    }
    phase_ = Phase::connected;
    // The receiver may drop the last outside reference, or replace itself, during its event; the
    // two local pointers keep both objects alive until it returns.
    const auto self = shared_from_this();
    if (const auto receiver = receiver_) {
        receiver->managementSocketConnected(*this);
    }
    sendWaitingBytes();
    if (isConnected()) {
        awaitReadable();
    }
}

void ManagementSocket::awaitReadable() {
    socket_.async_wait(asio::socket_base::wait_read, [weak = weak_from_this()](const std::error_code& error) {
        const auto self = weak.lock();
        // Closing cancels the wait, which gives operation_aborted; a handler already queued with
        // success is stopped by the phase check.
        if (!self || error == asio::error::operation_aborted || !self->isConnected()) {
            return;
        }
        if (error) {
            self->closeAndReportDisconnected();
            return;
        }
        self->readAvailableBytes();
    });
}

void ManagementSocket::readAvailableBytes() {
    ssize_t count = 0;
    do {
        count = ::recv(socket_.native_handle(), readChunk_.data(), readChunk_.size(), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);

    // Zero bytes means the peer has ended its side. EAGAIN is only a wakeup without data, so the
    // wait is begun again.
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closeAndReportDisconnected();
        return;
    }
    if (count > 0) {
        incoming_.append(std::string_view(readChunk_.data(), static_cast<std::size_t>(count)));
        const auto self = shared_from_this();
        if (const auto receiver = receiver_) {
            // The event tells all bytes held, not just this read's: 100 left over and 50 new give
            // 150. The size is capped to what the 32-bit parameter can carry.
            const auto held =
                std::min<std::size_t>(incoming_.size(), std::numeric_limits<std::uint32_t>::max());
            receiver->managementDataAvailable(*this, static_cast<std::uint32_t>(held));
        }
    }
    if (isConnected()) {
        awaitReadable();
    }
}

void ManagementSocket::writeText(std::string_view text, TextEncoding encoding) {
    std::optional<std::string> encoded = encodeText(text, encoding);
    if (!encoded) {
        return;
    }
    const Secret bytes = Secret::takenFrom(*encoded);
    if (!isConnected()) {
        return;
    }
    outgoing_.append(bytes.reveal());
    sendWaitingBytes();
}

void ManagementSocket::sendWaitingBytes() {
    while (isConnected() && outgoingSent_ < outgoing_.size()) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(socket_.native_handle(), outgoing_.reveal().data() + outgoingSent_,
                                    outgoing_.size() - outgoingSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            outgoingSent_ += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Drop what has gone out once it outweighs the rest: linear in bytes sent.
            if (outgoingSent_ >= outgoing_.size() - outgoingSent_) {
                // With 60 of 100 bytes sent, 60 >= 40 and they are dropped; with 30 sent they stay
                // and only the offset moves on.
                outgoing_.eraseFront(outgoingSent_);
                outgoingSent_ = 0;
            }
            awaitWritable();
            return;
        } else if (errno != EINTR) {
            closeAndReportDisconnected();
            return;
        }
    }
    outgoing_.clear();
    outgoingSent_ = 0;
}

void ManagementSocket::awaitWritable() {
    // Further writes while the kernel's buffer is full come here again; one pending wait serves
    // them all.
    if (awaitingWritable_) {
        return;
    }
    awaitingWritable_ = true;
    socket_.async_wait(asio::socket_base::wait_write,
                       [weak = weak_from_this()](const std::error_code& error) {
                           const auto self = weak.lock();
                           if (!self) {
                               return;
                           }
                           // Reset before sending, because a send that fills the kernel's buffer
                           // again must be able to begin a new wait.
                           self->awaitingWritable_ = false;
                           if (error != asio::error::operation_aborted) {
                               self->sendWaitingBytes();
                           }
                       });
}

void ManagementSocket::close() {
    if (phase_ == Phase::closed) {
        return;
    }
    phase_ = Phase::closed;
    std::error_code ignored;
    socket_.close(ignored);
    outgoing_.clear();
    outgoingSent_ = 0;
}

// The receiver is let go once it has heard of the end: nothing more can reach it.
void ManagementSocket::closeAndReportDisconnected() {
    const auto self = shared_from_this();
    close();
    // Moved out before the call, so the disconnected event cannot reach this receiver twice.
    if (const auto receiver = std::move(receiver_)) {
        receiver->managementSocketDisconnected(*this);
    }
}

std::vector<std::uint32_t> ManagementSocket::peerUserIds() const {
    if (const auto peer =
            peerCredentials(const_cast<asio::local::stream_protocol::socket&>(socket_).native_handle())) {
        return {peer->userId};
    }
    return {};
}

}  // namespace platform
