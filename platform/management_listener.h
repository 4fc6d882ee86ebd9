// The private listening socket that the launched OpenVPN connects its management client to.
#pragma once

#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/management_socket.h"

namespace platform {

// Who made a local socket connection, as the kernel recorded it at the connect.
struct PeerCredentials {
    std::int32_t processId = 0;
    std::uint32_t userId = 0;
    std::uint32_t groupId = 0;
};

// The credentials of the process at the other end of a connected local socket; none when the
// kernel cannot tell.
std::optional<PeerCredentials> peerCredentials(int descriptor);

// A Unix stream socket the service listens on, one per launch, so that nobody else can take
// the tunnel's management connection: it is bound (and listening, backlog 1) before the
// tunnel program starts, accepts only a connection made by that program's process running
// as this process's effective user, and is closed and its path removed once that
// connection is accepted (or when it is let go of). Everything runs on the main run loop.
class ManagementListener : public std::enable_shared_from_this<ManagementListener> {
public:
    using Accepted = std::function<void(std::shared_ptr<ManagementSocket>)>;

    // The longest path a socket address holds (a longer one would be cut short).
    static std::size_t longestPath();

    // Removes a stale socket left at the path, then binds and listens. None when that fails;
    // `problem` then says why.
    static std::shared_ptr<ManagementListener> open(const std::string& path, std::string& problem,
                                                    LogSink& log = systemLog());

    ~ManagementListener();
    ManagementListener(const ManagementListener&) = delete;
    ManagementListener& operator=(const ManagementListener&) = delete;

    // Accepts connections until one comes from the given process running as this process's
    // effective user; any other is closed (the first such refusal is logged) and the wait
    // goes on. That one is handed to `accepted` on the run loop, after the listener has
    // been closed.
    void acceptFrom(std::int32_t processId, Accepted accepted);

    // Stops listening and removes the path; no callback follows.
    void close();

    const std::string& path() const { return path_; }

private:
    ManagementListener(std::string path, LogSink& log);
    void acceptNext();
    void takeConnection(asio::local::stream_protocol::socket connection);

    std::string path_;
    LogSink& log_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::int32_t expectedProcess_ = 0;
    Accepted accepted_;
    bool refusalLogged_ = false;
    bool open_ = false;
};

}  // namespace platform
