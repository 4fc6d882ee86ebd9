// IP addresses read from and written as text through the C library's converters.
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

namespace {

// INET6_ADDRSTRLEN counts the terminating zero, so one less is the longest text that can be valid.
constexpr std::size_t kLongestAddressText = INET6_ADDRSTRLEN - 1;

}  // namespace

int IpAddress::socketFamily() const {
    return family == Family::ipv4 ? AF_INET : AF_INET6;
}

std::string IpAddress::text() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(socketFamily(), bytes.data(), text, sizeof text);
    return text;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    if (text.empty() || text.size() > kLongestAddressText || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string terminated(text);
    IpAddress address;
    if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    // A successful IPv6 conversion writes all 16 bytes, so nothing from the IPv4 attempt can
    // remain.
    address.family = IpAddress::Family::ipv6;
    if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

}  // namespace platform
