// The DNS configuration a VPN server pushed, read from OpenVPN's up/down environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "management/updown_environment.h"
#include "platform/ip_address.h"

namespace management {

struct PushedNameServer {
    platform::IpAddress address;
    std::uint16_t port = 0;  // 0: the standard port

    bool operator==(const PushedNameServer&) const = default;
};

// What the server pushed for names, checked: every address parses, every domain is a
// plain ASCII host name. `fullTunnel` is true when the server redirected the default
// gateway (IPv4 or IPv6) into the tunnel; then every query belongs to the tunnel's servers.
struct PushedDns {
    std::string device;  // the tunnel's device, "tun0"; empty when absent or not a device name
    std::vector<PushedNameServer> servers;
    std::vector<std::string> searchDomains;   // also routed to the tunnel's servers
    std::vector<std::string> routingDomains;  // routed only, never appended to short names
    bool fullTunnel = false;
    std::size_t ignoredValues = 0;  // pushed values refused: bad address or name, beyond the limits

    bool hasNameServers() const { return !servers.empty(); }
    bool operator==(const PushedDns&) const = default;
};

inline constexpr std::size_t kMaxPushedServers = 16;
inline constexpr std::size_t kMaxPushedDomains = 32;

// Reads `foreign_option_N` ("dhcp-option DNS|DNS6|DOMAIN|DOMAIN-SEARCH|DOMAIN-ROUTE|
// ADAPTER_DOMAIN_SUFFIX value"), OpenVPN 2.6's `dns_server_N_address_M`, `dns_server_N_port_M`,
// `dns_server_N_resolve_domain_M` and `dns_search_domain_N`, `dev`, `redirect_gateway` and
// `route_ipv6_network_N`. Where the `dns_server_*` addresses are given they are the servers
// (they carry ports and priorities); otherwise the dhcp-option ones are. Servers come in
// the order of their priority and index, domains in the order of their option index, each
// once. Values that do not check are counted in `ignoredValues` and left out.
PushedDns pushedDnsFrom(const UpdownEnvironment& environment);

// Whether the text is a domain name a tunnel may claim: ASCII letters, digits, "-" and "_"
// in dot-separated labels of 1 to 63 characters, 253 at most in all; one final dot is
// allowed. The root alone is not.
bool isPushableDomain(std::string_view text);

}  // namespace management
