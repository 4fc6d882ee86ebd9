// The user ids owning the far end of a local TCP connection.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The user ids owning the far end of a TCP connection made on this host: first the owner of
// the far end's own socket (asked of the kernel for that socket), then the owner of every
// listening socket on the far end's address and port (read from the kernel's socket tables,
// IPv4, and IPv6 with v4-mapped addresses). The listeners count because older kernels report a connection
// that its listener has not accepted yet as root's. Empty when the far end's socket is not known here (the
// peer is on another host, or has gone).
std::vector<std::uint32_t> userIdsOwningPeer(const asio::ip::tcp::endpoint& local,
                                             const asio::ip::tcp::endpoint& remote);

// Looks through one socket table for the listening sockets that take connections to `own`
// (bound to its address or to the wildcard address, on its port) and returns their owners.
std::vector<std::uint32_t> findListenerOwners(std::string_view table, bool ipv6Table,
                                              const asio::ip::tcp::endpoint& own);

// The effective user id of this process.
std::uint32_t effectiveUserId();

}  // namespace platform
