// A TCP listener on the run loop: bind, listen, accept and retry after a failed accept.
#include "platform/listening_socket.h"

#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <cerrno>
#include <system_error>

#include "platform/descriptor.h"
#include "platform/run_loop.h"

namespace platform {

ListeningSocket::ListeningSocket(AcceptHandler onAccept, Duration acceptRetryDelay)
    : acceptor_(mainRunLoop()),
      retryTimer_(mainRunLoop()),
      onAccept_(std::move(onAccept)),
      acceptRetryDelay_(acceptRetryDelay) {}

namespace {

ListeningSocket::ListenResult resultOf(const std::error_code& error) {
    if (!error) {
        return ListeningSocket::ListenResult::listening;
    }
    // Asio reports system errors with their errno values.
    if (error.value() == EADDRNOTAVAIL || error.value() == EAFNOSUPPORT) {
        return ListeningSocket::ListenResult::addressUnavailable;
    }
    return ListeningSocket::ListenResult::failed;
}

}  // namespace

ListeningSocket::ListenResult ListeningSocket::listen(const std::string& address, std::uint16_t port,
                                                      int backlog) {
    std::error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error) {
        return ListenResult::failed;
    }
    const asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    if (error) {
        return resultOf(error);
    }
    if (!setCloseOnExec(acceptor_.native_handle())) {
        return ListenResult::failed;
    }
    if (ip.is_v6()) {
        acceptor_.set_option(asio::ip::v6_only(true), error);
    }
    if (!error) {
        acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(endpoint, error);
    }
    if (!error) {
        acceptor_.listen(backlog, error);
    }
    if (!error) {  // an accept never waits: it is made once the run loop has seen a client
        acceptor_.non_blocking(true, error);
    }
    if (!error) {
        ownEnd_ = acceptor_.local_endpoint(error);
    }
    return resultOf(error);
}

void ListeningSocket::startAccepting() {
    acceptNext();
}

void ListeningSocket::close() {
    std::error_code ignored;
    retryTimer_.cancel();
    acceptor_.close(ignored);
}

std::uint16_t ListeningSocket::boundPort() const {
    std::error_code error;
    return acceptor_.local_endpoint(error).port();
}

void ListeningSocket::acceptNext() {
    acceptor_.async_wait(asio::socket_base::wait_read, [this](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            retryAcceptLater();
            return;
        }
        acceptWaiting();
    });
}

// Accepts one waiting connection, close-on-exec at once so that no child process started
// meanwhile inherits it, then waits for the next: one more waiting is seen at once, and the
// clients already accepted get their turns in between.
void ListeningSocket::acceptWaiting() {
    asio::ip::tcp::endpoint peer;
    socklen_t peerLength = static_cast<socklen_t>(peer.capacity());
    const int client = ::accept4(acceptor_.native_handle(), peer.data(), &peerLength, SOCK_CLOEXEC);
    if (client < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        retryAcceptLater();
        return;
    }
    if (client >= 0) {
        peer.resize(peerLength);
        // Bound to one address, the listener gives every connection that address as its own end.
        onAccept_(ClientSocket::adopt(client, ownEnd_.address().is_unspecified()
                                                  ? std::nullopt
                                                  : std::optional<TcpEnds>({ownEnd_, peer})));
    }
    if (acceptor_.is_open()) {
        acceptNext();
    }
}

// An accept that fails (out of descriptors, for instance) is tried again a little
// later rather than at once, so that a lasting failure does not spin the run loop.
void ListeningSocket::retryAcceptLater() {
    retryTimer_.expires_after(acceptRetryDelay_);
    retryTimer_.async_wait([this](const std::error_code& error) {
        if (!error) {
            acceptNext();
        }
    });
}

}  // namespace platform
