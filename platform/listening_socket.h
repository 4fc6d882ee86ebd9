#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The control port: a TCP listening socket on the main run loop whose one event is the
// accept event. Each accepted connection is handed over as a bare descriptor, which the
// handler then owns.
class ListeningSocket {
public:
    using AcceptHandler = std::function<void(int clientDescriptor)>;

    explicit ListeningSocket(AcceptHandler onAccept);
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Creates the IPv4 TCP socket. False when the system refuses.
    bool create();
    // Sets SO_REUSEADDR to 1.
    bool setReuseAddress();
    // Binds to address:port and listens with the given backlog.
    bool bindAndListen(const std::string& address, std::uint16_t port, int backlog);
    // Starts delivering accept events on the main run loop.
    void startAccepting();
    // Stops accepting and closes the socket; connections still queued are refused.
    void close();
    // The port actually bound (useful when 0 was asked for).
    std::uint16_t boundPort() const;

private:
    void acceptNext();
    void retryAcceptLater();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    AcceptHandler onAccept_;
};

}  // namespace platform
