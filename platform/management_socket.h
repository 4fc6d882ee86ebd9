// The socket to OpenVPN's management interface and the receiver of its events.
#pragma once

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/management_socket_buffer.h"
#include "platform/management_socket_encoding.h"
#include "platform/secret.h"

namespace platform {

class ManagementSocket;

// The one object that gets a management socket's events. Every event comes from the
// main run loop, except the disconnected event of a failing write, which arrives
// within that write.
class ManagementSocketReceiver {
public:
    virtual ~ManagementSocketReceiver() = default;
    virtual void managementSocketConnected(ManagementSocket& socket) = 0;
    virtual void managementSocketDisconnected(ManagementSocket& socket) = 0;
    virtual void managementDataAvailable(ManagementSocket& socket, std::uint32_t bufferLength) = 0;
};

// A connected local stream socket on the main run loop (the connection OpenVPN made to the
// service's management listener), with an incoming and an outgoing byte buffer and three
// events (connected, data available, disconnected) for one receiver. It holds its receiver
// as an owner until the receiver is replaced or the socket has reported its end. A socket
// that nobody holds any more closes itself without an event.
class ManagementSocket : public std::enable_shared_from_this<ManagementSocket> {
public:
    // Takes over a connected socket. Its connected event comes from the run loop once
    // `start` has been called, never within that call.
    static std::shared_ptr<ManagementSocket> adopt(asio::local::stream_protocol::socket connected);

    // Delivers the connected event on a later pass of the run loop, then reads.
    void start();

    ManagementSocket(const ManagementSocket&) = delete;
    ManagementSocket& operator=(const ManagementSocket&) = delete;

    void setReceiver(std::shared_ptr<ManagementSocketReceiver> receiver);

    // True from the connected event until the socket is closed.
    bool isConnected() const { return phase_ == Phase::connected; }

    // Converts the text and queues its bytes after those still waiting, then sends as
    // much as the system takes at once; the rest goes out, in order, whenever the socket
    // is writable. Nothing is sent when the text does not convert or the socket is not
    // connected. A failing send closes the socket and reports disconnected within the call.
    // What is written may be a password: every byte is overwritten once it has gone out, or
    // when it is dropped.
    void writeText(std::string_view text, TextEncoding encoding);

    // The bytes received and not yet taken. Kept when the socket closes.
    IncomingBuffer& incoming() { return incoming_; }

    // Leaves the run loop and closes the descriptor, without an event. What waits to be
    // sent is dropped; the incoming buffer is kept. Closing a closed socket does nothing.
    void close();

    // The user id of the process at the other end, as of its connect; empty when the
    // kernel cannot tell.
    std::vector<std::uint32_t> peerUserIds() const;

private:
    enum class Phase { connecting, connected, closed };
    static constexpr std::size_t kReadChunk = 64 * 1024;

    explicit ManagementSocket(asio::local::stream_protocol::socket connected);

    void finishConnecting();
    void awaitReadable();
    void readAvailableBytes();
    void awaitWritable();
    void sendWaitingBytes();
    void closeAndReportDisconnected();

    asio::local::stream_protocol::socket socket_;
    Phase phase_ = Phase::connecting;
    std::shared_ptr<ManagementSocketReceiver> receiver_;
    IncomingBuffer incoming_;
    Secret outgoing_;
    std::size_t outgoingSent_ = 0;
    bool awaitingWritable_ = false;
    std::array<char, kReadChunk> readChunk_{};
};

}  // namespace platform
