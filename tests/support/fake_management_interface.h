// A stand-in for OpenVPN's management interface on the run loop, driven by the test.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A stand-in for OpenVPN's management interface on the main run loop: it listens on a
// free port of 127.0.0.1, accepts every connection, records every byte each one sends,
// and sends what the test tells it to.
class FakeManagementInterface {
public:
    FakeManagementInterface();
    ~FakeManagementInterface();
    FakeManagementInterface(const FakeManagementInterface&) = delete;
    FakeManagementInterface& operator=(const FakeManagementInterface&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t connectionCount() const { return connections_.size(); }

    // What the given (by default the latest) connection has received so far; nothing
    // before the first connection.
    const std::string& received() const;
    const std::string& received(std::size_t connection) const;
    // True once the client has closed (or reset) the latest connection.
    bool clientClosed() const;

    // Queues bytes for the latest connection; they go out as the run loop runs.
    void send(std::string bytes);
    // Ends the latest connection in order (FIN), or abruptly (RST).
    void closeConnection();
    void resetConnection();
    void stopListening();

    // Run the main run loop until the event happened; false when time ran out.
    bool waitForConnections(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitForReceived(std::size_t byteCount, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitForClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitUntilSent(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    struct Connection {
        explicit Connection(asio::ip::tcp::socket accepted) : socket(std::move(accepted)) {}
        asio::ip::tcp::socket socket;
        std::string received;
        bool clientClosed = false;
        std::deque<std::string> outbox;
        std::array<char, 65536> readBuffer{};
    };

    void acceptNext();
    static void readNext(const std::shared_ptr<Connection>& connection);
    static void writeNext(const std::shared_ptr<Connection>& connection);
    Connection& latest() const;

    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace testsupport
