// A Unix datagram socket bound to a path or an abstract name, read with a time limit.
#include "support/datagram_receiver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "support/forked_user.h"

namespace testsupport {

// Binds a Unix datagram socket and hands its datagrams to a test as strings. An empty name, or one
// that fills sun_path, leaves the socket unbound, so bound() is to be checked before next() is
// used. The address length matters for abstract names, where each byte counts: "@ab" is bound with
// length 3 as a zero byte and "ab", while the path "/ab" takes 4 with its closing zero.
DatagramReceiver::DatagramReceiver(const std::string& name)
    : name_(name), descriptor_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    if (name.empty() || name.size() >= sizeof(address.sun_path)) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    std::size_t length = name.size() + 1;
    if (name.front() == '@') {
        address.sun_path[0] = '\0';
        length = name.size();
    }
    bound_ = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) == 0;
}

DatagramReceiver::~DatagramReceiver() {
    ::close(descriptor_);
}

std::string DatagramReceiver::next(std::chrono::milliseconds timeout) const {
    if (!waitReadable(descriptor_, static_cast<int>(timeout.count()))) {
        return "(nothing)";
    }
    // A datagram longer than 4096 bytes is cut to that size; an empty one gives an empty string.
    std::array<char, 4096> buffer{};
    const ssize_t count = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
    return count < 0 ? "(failed)" : std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::string uniqueAbstractSocketName(const std::string& tag) {
    static std::atomic<int> counter = 0;
    // For the tag "ready" in process 1234 the first name is "@quillwort-ready-1234-1".
    return "@quillwort-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace testsupport
