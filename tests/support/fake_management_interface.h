// A stand-in for OpenVPN's management interface on the run loop, driven by the test.
#pragma once

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/management_socket.h"

namespace testsupport {

// A stand-in for OpenVPN's management interface on the main run loop: each `connect` makes a
// connected pair of local sockets, keeps one end, and hands the other over as the service's
// management socket; it records every byte each connection sends, and sends what the test
// tells it to.
class FakeManagementInterface {
public:
    FakeManagementInterface();
    ~FakeManagementInterface();
    FakeManagementInterface(const FakeManagementInterface&) = delete;
    FakeManagementInterface& operator=(const FakeManagementInterface&) = delete;

    // A new connection, as OpenVPN's management client makes one; none when no pair can be made.
    std::shared_ptr<platform::ManagementSocket> connect();
    std::size_t connectionCount() const { return connections_.size(); }

    // What the given (by default the latest) connection has received so far; nothing
    // before the first connection.
    const std::string& received() const;
    const std::string& received(std::size_t connection) const;
    // True once the client has closed (or reset) the latest connection.
    bool clientClosed() const;

    // Queues bytes for the latest connection; they go out as the run loop runs.
    void send(std::string bytes);
    // Ends the latest connection.
    void closeConnection();

    // Run the main run loop until the event happened; false when time ran out.
    bool waitForConnections(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitForReceived(std::size_t byteCount, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitForClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool waitUntilSent(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    struct Connection {
        explicit Connection(asio::local::stream_protocol::socket kept) : socket(std::move(kept)) {}
        asio::local::stream_protocol::socket socket;
        std::string received;
        bool clientClosed = false;
        std::deque<std::string> outbox;
        std::array<char, 65536> readBuffer{};
    };

    static void readNext(const std::shared_ptr<Connection>& connection);
    static void writeNext(const std::shared_ptr<Connection>& connection);
    Connection& latest() const;

    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace testsupport
