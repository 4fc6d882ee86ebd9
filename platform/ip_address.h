// IP addresses as text and as the bytes a name server is given by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 or IPv6 address in network byte order; an IPv4 address uses the first 4 bytes.
struct IpAddress {
    enum class Family { ipv4, ipv6 };
    Family family = Family::ipv4;
    std::array<std::uint8_t, 16> bytes{};

    std::size_t size() const { return family == Family::ipv4 ? 4 : 16; }
    // The address family's number in the socket interface (AF_INET or AF_INET6).
    int socketFamily() const;
    // The canonical text: dotted quad, or RFC 5952 for IPv6.
    std::string text() const;

    bool operator==(const IpAddress&) const = default;
};

// The address in a text such as "10.8.0.1" or "fd00::53"; none for anything else (a
// scope, a prefix length, brackets, white space, a zero byte).
std::optional<IpAddress> parseIpAddress(std::string_view text);

}  // namespace platform
