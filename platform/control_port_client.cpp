// Socket calls of the command-line client's control-port connection.
#include "platform/control_port_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/descriptor.h"
#include "platform/socket_peer.h"

namespace platform {

namespace {

// More than any reply of the service: what a peer sends beyond it without a newline is
// handed over as it is, to be refused, instead of being gathered without end.
constexpr std::size_t kLongestReply = 65536;

}  // namespace

ControlPortConnection::~ControlPortConnection() {
    closeDescriptor(descriptor_);
}

// When connecting fails, the descriptor stays in place and the destructor closes it.
int ControlPortConnection::open(const std::string& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // Only a numeric IPv4 address is taken; a host name gives EINVAL before any socket is made.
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

std::vector<std::uint32_t> ControlPortConnection::holderUserIds() const {
    asio::ip::tcp::endpoint own;
    asio::ip::tcp::endpoint peer;
    socklen_t ownLength = static_cast<socklen_t>(own.capacity());
    socklen_t peerLength = static_cast<socklen_t>(peer.capacity());
    if (::getsockname(descriptor_, own.data(), &ownLength) != 0 ||
        ::getpeername(descriptor_, peer.data(), &peerLength) != 0) {
        return {};
    }
    // The calls replaced each capacity with the true address length, which the endpoints must be
    // given before they are used.
    own.resize(ownLength);
    peer.resize(peerLength);
    return userIdsOwningPeer(own, peer);
}

int ControlPortConnection::send(std::string_view bytes) {
    return writeAll(descriptor_, bytes);
}

ControlPortConnection::Wait ControlPortConnection::waitForInput(Clock::time_point until,
                                                                int interruptDescriptor) const {
    pollfd entries[2] = {{descriptor_, POLLIN, 0}, {interruptDescriptor, POLLIN, 0}};
    // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 over and over. A moment
    // already past is clamped to 0, and a long wait is cut to 60 s: with 90 s left this returns
    // timedOut early, and receiveLine checks the clock and waits again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60000));
    const int ready = ::poll(entries, interruptDescriptor >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
        // A signal counts as an early timeout, since receiveLine looks at the clock before it
        // gives up.
        return errno == EINTR ? Wait::timedOut : Wait::failed;
    }
    // Hang-ups and errors count too, so that the read reports them. Checked first, so input from
    // the peer wins over an interrupt that comes at the same time.
    if (entries[0].revents != 0) {
        return Wait::connection;
    }
    if (interruptDescriptor >= 0 && entries[1].revents != 0) {
        return Wait::interrupt;
    }
    return Wait::timedOut;
}

ControlPortConnection::Reply ControlPortConnection::receiveLine(
    Clock::time_point deadline, Clock::duration tickInterval,
    const std::function<void(Clock::duration waited)>& onTick, int interruptDescriptor) {
    const Clock::time_point started = Clock::now();
    Clock::time_point nextTick = started + tickInterval;
    for (;;) {
        // Looked at before waiting, so a line kept from an earlier call is returned even when the
        // deadline has passed.
        if (const auto end = received_.find('\n');
            end != std::string::npos || received_.size() > kLongestReply) {
            // With "OK\nne" received, the length is 3: "OK\n" is returned and "ne" stays for the
            // next call. Without a newline everything goes, at most 65536 + 512 bytes.
            const std::size_t length = end == std::string::npos ? received_.size() : end + 1;
            Reply reply{Reply::Kind::line, received_.substr(0, length), 0};
            received_.erase(0, length);
            return reply;
        }
        switch (waitForInput(std::min(deadline, nextTick), interruptDescriptor)) {
            case Wait::failed:
                return {Reply::Kind::failed, {}, errno};
            case Wait::interrupt:
                return {Reply::Kind::interrupted, {}, 0};
            case Wait::timedOut:
                if (Clock::now() >= deadline) {
                    return {Reply::Kind::timedOut, {}, 0};
                }
                // Gives the scheduled time, not the measured one: 5 s, 10 s and so on for a 5 s
                // interval. After a delay the missed ticks follow one per pass, as the next wait
                // is then 0.
                if (Clock::now() >= nextTick) {
                    onTick(nextTick - started);
                    nextTick += tickInterval;
                }
                continue;
            case Wait::connection:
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
        // Bytes of an unfinished line stay in received_ and are not part of this reply.
        if (count == 0) {
            return {Reply::Kind::closedWithoutLine, {}, 0};
        }
        received_.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace platform
