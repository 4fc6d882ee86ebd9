// Finds a TCP socket's owner through the kernel's socket-diagnostics netlink interface.
#include "platform/socket_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/file_handle.h"

namespace platform {

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

template <std::size_t N>
void copyAddress(const std::array<unsigned char, N>& bytes, __be32 (&target)[4]) {
    static_assert(N <= sizeof(target));
    std::memcpy(target, bytes.data(), N);
}

void copyAddress(const asio::ip::address& address, __be32 (&target)[4]) {
    if (address.is_v4()) {
        copyAddress(address.to_v4().to_bytes(), target);
    } else {
        copyAddress(address.to_v6().to_bytes(), target);
    }
}

inet_diag_sockid socketId(const asio::ip::tcp::endpoint& own, const asio::ip::tcp::endpoint& peer) {
    inet_diag_sockid id{};
    id.idiag_sport = htons(own.port());
    id.idiag_dport = htons(peer.port());
    copyAddress(own.address(), id.idiag_src);
    copyAddress(peer.address(), id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

DiagRequest requestFor(const asio::ip::tcp::endpoint& own, const asio::ip::tcp::endpoint& peer) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = own.address().is_v4() ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id = socketId(own, peer);
    return request;
}

// An address as IPv6 sees it: an IPv4 one in its v4-mapped form.
asio::ip::address_v6 asIpv6(const asio::ip::address& address) {
    return address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                           : address.to_v6();
}

asio::ip::tcp::endpoint endpointOf(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
    if (family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), address, bytes.size());
        return {asio::ip::address_v4(bytes), ntohs(port)};
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), address, bytes.size());
    return {asio::ip::address_v6(bytes), ntohs(port)};
}

bool sameEndpoint(const asio::ip::tcp::endpoint& a, const asio::ip::tcp::endpoint& b) {
    return a.port() == b.port() && asIpv6(a.address()) == asIpv6(b.address());
}

// Only a socket with both asked ends is an answer, whatever else a kernel's lookup by
// address may match (a listener on the own end's address and port, in the generic lookup). A dual-stack IPv6
// socket holding an IPv4 connection answers with v4-mapped addresses.
bool sameConnection(const inet_diag_msg& found, const asio::ip::tcp::endpoint& own,
                    const asio::ip::tcp::endpoint& peer) {
    return sameEndpoint(endpointOf(found.idiag_family, found.id.idiag_src, found.id.idiag_sport), own) &&
           sameEndpoint(endpointOf(found.idiag_family, found.id.idiag_dst, found.id.idiag_dport), peer);
}

std::optional<std::uint32_t> userIdOf(const std::optional<DiagSocket>& socket) {
    return socket ? std::optional(socket->userId) : std::nullopt;
}

}  // namespace

std::optional<DiagSocket> socketInDiagReply(std::string_view reply, const asio::ip::tcp::endpoint& own,
                                            const asio::ip::tcp::endpoint& peer) {
    std::size_t length = reply.size();
    for (auto* message = reinterpret_cast<const nlmsghdr*>(reply.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return std::nullopt;  // an error (no such socket) or something unexpected
        }
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        // A connection in TIME_WAIT has no owner any more (the kernel reports 0, root).
        if (diag->idiag_state != TCP_TIME_WAIT && sameConnection(*diag, own, peer)) {
            return DiagSocket{diag->idiag_uid, diag->idiag_inode};
        }
        if (NLMSG_ALIGN(message->nlmsg_len) > length) {
            break;  // the last message, without its padding: NLMSG_NEXT would wrap `length` round
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ownerInDiagReply(std::string_view reply, const asio::ip::tcp::endpoint& own,
                                              const asio::ip::tcp::endpoint& peer) {
    return userIdOf(socketInDiagReply(reply, own, peer));
}

std::optional<DiagSocket> connectionSocket(const asio::ip::tcp::endpoint& own,
                                           const asio::ip::tcp::endpoint& peer) {
    if (own.address().is_v4() != peer.address().is_v4()) {
        return std::nullopt;
    }
    // Opened once and kept: opening one per lookup costs as much as the lookup itself.
    static const FileHandle netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.isOpen()) {
        return std::nullopt;
    }
    static std::uint32_t lastSequence = 0;
    DiagRequest request = requestFor(own, peer);
    request.header.nlmsg_seq = ++lastSequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.descriptor(), &request, sizeof(request), 0,
                 reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) != static_cast<ssize_t>(sizeof(request))) {
        return std::nullopt;
    }
    // The kernel answers a single-socket request while it takes it: the reply (or the
    // error) is queued by the time sendto returns. A reply left from an earlier lookup
    // carries another sequence number and is passed over.
    alignas(nlmsghdr) std::array<char, 8192> reply;
    for (;;) {
        const ssize_t received = ::recv(netlink.descriptor(), reply.data(), reply.size(), MSG_DONTWAIT);
        if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) {
            return std::nullopt;
        }
        if (reinterpret_cast<const nlmsghdr*>(reply.data())->nlmsg_seq == request.header.nlmsg_seq) {
            return socketInDiagReply({reply.data(), static_cast<std::size_t>(received)}, own, peer);
        }
    }
}

std::optional<std::uint32_t> connectionOwner(const asio::ip::tcp::endpoint& own,
                                             const asio::ip::tcp::endpoint& peer) {
    return userIdOf(connectionSocket(own, peer));
}

std::optional<DiagSocket> peerSocketOf(int connectedDescriptor) {
    asio::ip::tcp::endpoint own;
    asio::ip::tcp::endpoint peer;
    socklen_t ownLength = static_cast<socklen_t>(own.capacity());
    socklen_t peerLength = static_cast<socklen_t>(peer.capacity());
    if (::getsockname(connectedDescriptor, own.data(), &ownLength) != 0 ||
        ::getpeername(connectedDescriptor, peer.data(), &peerLength) != 0) {
        return std::nullopt;
    }
    own.resize(ownLength);
    peer.resize(peerLength);
    return connectionSocket(peer, own);
}

std::optional<std::uint32_t> peerUserIdOf(int connectedDescriptor) {
    return userIdOf(peerSocketOf(connectedDescriptor));
}

}  // namespace platform
