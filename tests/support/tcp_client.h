// TcpClient: a plain blocking TCP client for tests, and socket addresses from text.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// A socket address for an IPv4 or IPv6 address text and a port; none when the text is
// neither.
struct LoopbackAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
std::optional<LoopbackAddress> socketAddress(const std::string& address, std::uint16_t port);

// A plain blocking TCP client (on 127.0.0.1 unless told otherwise, IPv4 or IPv6) for
// talking to the daemon's ports.
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port, const std::string& address = "127.0.0.1");
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return descriptor_ >= 0; }
    bool send(std::string_view bytes);
    void shutdownWrite();
    // Everything received until the peer closes; none if it stays open past the timeout
    // (what arrived so far is then in `partial`).
    std::optional<std::string> readUntilClosed(std::chrono::milliseconds timeout);
    // True when nothing arrives and the connection stays open for the whole duration.
    bool staysSilentFor(std::chrono::milliseconds duration);
    const std::string& partial() const { return received_; }

private:
    enum class Wait { data, closed, timedOut };
    Wait receiveSome(std::chrono::steady_clock::time_point deadline);

    int descriptor_ = -1;
    std::string received_;
};

// Sends one request line and returns the whole reply (until the daemon closes), or none. By
// default only a hang runs out the time.
std::optional<std::string> exchange(std::uint16_t port, std::string_view request,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                    const std::string& address = "127.0.0.1");

// A loopback TCP port that is free right now.
std::uint16_t freeLoopbackPort();

}  // namespace testsupport
