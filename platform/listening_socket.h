// A TCP listening socket on the run loop that hands each accepted connection to a handler.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/client_socket.h"
#include "platform/settings.h"

namespace platform {

// The control port: a TCP listening socket on the main run loop whose one event is the
// accept event. Each accepted connection is handed over as a ClientSocket, which owns it
// until it is closed.
class ListeningSocket {
public:
    using AcceptHandler = std::function<void(std::shared_ptr<ClientSocket> client)>;

    enum class ListenResult {
        listening,
        addressUnavailable,  // the host has no such address, or no such address family
        failed,
    };

    // An accept that fails is tried again after acceptRetryDelay.
    ListeningSocket(AcceptHandler onAccept, Duration acceptRetryDelay);
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Opens a TCP socket of the address's family (an IPv6 one takes IPv6 connections only),
    // sets SO_REUSEADDR, binds it to address:port and listens with the given backlog.
    ListenResult listen(const std::string& address, std::uint16_t port, int backlog);
    // Starts delivering accept events on the main run loop.
    void startAccepting();
    // Stops accepting (if it started) and closes the socket; connections still queued are
    // refused.
    void close();
    // The port actually bound (useful when 0 was asked for).
    std::uint16_t boundPort() const;

private:
    void acceptNext();
    void acceptWaiting();
    void retryAcceptLater();

    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint ownEnd_;  // the address and port bound
    asio::steady_timer retryTimer_;
    AcceptHandler onAccept_;
    Duration acceptRetryDelay_;
};

}  // namespace platform
