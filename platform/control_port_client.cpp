// Socket calls of the command-line client's control-port connection.
#include "platform/control_port_client.h"

#include "platform/descriptor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

ControlPortConnection::~ControlPortConnection() { closeDescriptor(descriptor_); }

int ControlPortConnection::open(const std::string& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        return EINVAL;
    }
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) {
        return errno;
    }
    while (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int ControlPortConnection::send(std::string_view bytes) { return writeAll(descriptor_, bytes); }

ControlPortConnection::Reply ControlPortConnection::receiveLine(
    Clock::time_point deadline, Clock::duration tickInterval,
    const std::function<void(Clock::duration waited)>& onTick) {
    const Clock::time_point started = Clock::now();
    Clock::time_point nextTick = started + tickInterval;
    std::string received;
    for (;;) {
        switch (waitUntilReady(descriptor_, POLLIN, std::min(deadline, nextTick))) {
        case Readiness::failed:
            return {Reply::Kind::failed, {}, errno};
        case Readiness::timedOut:
            if (Clock::now() >= deadline) {
                return {Reply::Kind::timedOut, {}, 0};
            }
            if (Clock::now() >= nextTick) {
                onTick(nextTick - started);
                nextTick += tickInterval;
            }
            continue;
        case Readiness::ready:
            break;
        }
        char chunk[512];
        const ssize_t count = ::read(descriptor_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return {Reply::Kind::failed, {}, errno};
        }
        if (count == 0) {
            return {Reply::Kind::closedWithoutLine, {}, 0};
        }
        received.append(chunk, static_cast<std::size_t>(count));
        if (const auto end = received.find('\n'); end != std::string::npos) {
            return {Reply::Kind::line, received.substr(0, end + 1), 0};
        }
    }
}

}  // namespace platform
