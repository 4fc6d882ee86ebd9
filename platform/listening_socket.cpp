#include "platform/listening_socket.h"

#include "platform/descriptor.h"
#include "platform/run_loop.h"
#include "platform/settings.h"

namespace platform {

ListeningSocket::ListeningSocket(AcceptHandler onAccept)
    : acceptor_(mainRunLoop()), retryTimer_(mainRunLoop()), onAccept_(std::move(onAccept)) {}

bool ListeningSocket::create() {
    std::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    return !error && setCloseOnExec(acceptor_.native_handle());
}

bool ListeningSocket::setReuseAddress() {
    std::error_code error;
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    return !error;
}

bool ListeningSocket::bindAndListen(const std::string& address, std::uint16_t port, int backlog) {
    std::error_code error;
    const auto ip = asio::ip::make_address_v4(address, error);
    if (error) {
        return false;
    }
    acceptor_.bind(asio::ip::tcp::endpoint(ip, port), error);
    if (error) {
        return false;
    }
    acceptor_.listen(backlog, error);
    return !error;
}

void ListeningSocket::startAccepting() { acceptNext(); }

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
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket client) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            retryAcceptLater();
            return;
        }
        setCloseOnExec(client.native_handle());
        onAccept_(client.release());
        acceptNext();
    });
}

// An accept that fails (out of descriptors, for instance) is tried again a little
// later rather than at once, so that a lasting failure does not spin the run loop.
void ListeningSocket::retryAcceptLater() {
    retryTimer_.expires_after(settings().acceptRetryDelay);
    retryTimer_.async_wait([this](const std::error_code& error) {
        if (!error) {
            acceptNext();
        }
    });
}

}  // namespace platform
