// A blocking IPv4 or IPv6 TCP client for talking to the daemon's ports in tests.
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Connects to a port over IPv4 or IPv6, sends bytes and collects the reply within a time limit.
// The TcpClient constructor gets its address from socketAddress() and connects, after which
// callers check connected() before they send. Reading goes through receiveSome(), which waits with
// poll(), appends to received_ and reports data, closed or timed out; readUntilClosed() and
// staysSilentFor() build on that result. exchange() strings these steps together for one request.
std::optional<LoopbackAddress> socketAddress(const std::string& address, std::uint16_t port) {
    LoopbackAddress result;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    if (::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        result.length = sizeof(sockaddr_in);
        return result;
    }
    // The text alone decides the family: "::1" fails the IPv4 parse above and is taken here.
    if (::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        result.length = sizeof(sockaddr_in6);
        return result;
    }
    return std::nullopt;
}

TcpClient::TcpClient(std::uint16_t port, const std::string& address) {
    const std::optional<LoopbackAddress> peer = socketAddress(address, port);
    if (!peer) {
        return;
    }
    const int descriptor = ::socket(peer->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer->storage), peer->length) == 0) {
        descriptor_ = descriptor;
    } else {
        ::close(descriptor);
    }
}

TcpClient::~TcpClient() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool TcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes sending to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test program.
        const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TcpClient::shutdownWrite() {
    ::shutdown(descriptor_, SHUT_WR);
}

TcpClient::Wait TcpClient::receiveSome(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{descriptor_, POLLIN, 0};
    // A passed deadline is caught before poll(), which would take a negative timeout as no limit.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return Wait::timedOut;
    }
    char chunk[4096];
    const ssize_t count = ::recv(descriptor_, chunk, sizeof chunk, 0);
    // End of stream and a receive error, such as a reset, both count as closed.
    if (count <= 0) {
        return Wait::closed;
    }
    received_.append(chunk, static_cast<std::size_t>(count));
    return Wait::data;
}

std::optional<std::string> TcpClient::readUntilClosed(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a peer that trickles bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (receiveSome(deadline)) {
            case Wait::data:
                continue;
            case Wait::closed:
                return received_;
            case Wait::timedOut:
                return std::nullopt;
        }
    }
}

bool TcpClient::staysSilentFor(std::chrono::milliseconds duration) {
    const std::size_t before = received_.size();
    // Both data and a close fail this check; bytes that did arrive stay in received_ and show up
    // in a later readUntilClosed().
    return receiveSome(std::chrono::steady_clock::now() + duration) == Wait::timedOut &&
           received_.size() == before;
}

std::optional<std::string> exchange(std::uint16_t port, std::string_view request,
                                    std::chrono::milliseconds timeout, const std::string& address) {
    TcpClient client(port, address);
    if (!client.connected() || !client.send(request)) {
        return std::nullopt;
    }
    return client.readUntilClosed(timeout);
}

std::uint16_t freeLoopbackPort() {
    // The address keeps port 0, so bind() has the kernel choose one, and getsockname() reads it
    // before the close gives it up.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

}  // namespace testsupport
