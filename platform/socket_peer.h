#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The user id owning the far end of a TCP connection made on this host, read from the
// kernel's socket tables: the entry whose own address is `remote` and whose peer is
// `local`, looked for among IPv4 sockets and, as a v4-mapped address, among IPv6
// sockets. None when no such socket is known here (the peer is on another host, or
// has gone).
std::optional<std::uint32_t> userIdOwningPeer(const asio::ip::tcp::endpoint& local,
                                              const asio::ip::tcp::endpoint& remote);

// Looks through one socket table in the text form of /proc/net/tcp or /proc/net/tcp6
// for the socket bound to `own` and connected to `peer`, and returns its owner's id.
std::optional<std::uint32_t> findSocketOwner(std::string_view table, bool ipv6Table,
                                             const asio::ip::tcp::endpoint& own,
                                             const asio::ip::tcp::endpoint& peer);

// The effective user id of this process.
std::uint32_t effectiveUserId();

}  // namespace platform
