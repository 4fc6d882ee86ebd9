// Which user owns a TCP socket, asked of the kernel through netlink inet_diag.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// A local TCP socket as the kernel's socket diagnostics describe it: its owner and its inode,
// which names it in the descriptor tables of the processes holding it ("socket:[INODE]").
struct DiagSocket {
    std::uint32_t userId = 0;
    std::uint64_t inode = 0;
};

// The socket of this host that is bound to `own` and connected to `peer`, as
// connectionOwner finds it.
std::optional<DiagSocket> connectionSocket(const asio::ip::tcp::endpoint& own,
                                           const asio::ip::tcp::endpoint& peer);

// The user id owning the TCP socket of this host that is bound to `own` and connected to
// `peer`, asked of the kernel's socket-diagnostics interface (netlink inet_diag) for that
// one socket. IPv4 and IPv6; both endpoints must be of one family. None when no such
// socket exists (it has gone, or the peer is on another host) or the kernel does not answer.
// For the run loop's thread only: it keeps one netlink socket for every lookup.
std::optional<std::uint32_t> connectionOwner(const asio::ip::tcp::endpoint& own,
                                             const asio::ip::tcp::endpoint& peer);

// The socket that a reply of the socket-diagnostics interface gives, as ownerInDiagReply
// finds it.
std::optional<DiagSocket> socketInDiagReply(std::string_view reply, const asio::ip::tcp::endpoint& own,
                                            const asio::ip::tcp::endpoint& peer);

// The owner that a reply of the socket-diagnostics interface gives for the connection between
// `own` and `peer`: that of the first message, in order, describing a socket with exactly
// these two ends (a v4-mapped address is its IPv4 address) that is not in TIME_WAIT. None
// when an error, a message of another type or one too short to describe a socket comes
// first, or the reply ends before such a socket. Reads nothing past the reply's bytes,
// whatever lengths its messages claim.
std::optional<std::uint32_t> ownerInDiagReply(std::string_view reply, const asio::ip::tcp::endpoint& own,
                                              const asio::ip::tcp::endpoint& peer);

// The far end of a connected TCP socket of this process: its owner and inode.
std::optional<DiagSocket> peerSocketOf(int connectedDescriptor);

// The user id owning the far end of a connected TCP socket of this process.
std::optional<std::uint32_t> peerUserIdOf(int connectedDescriptor);

}  // namespace platform
