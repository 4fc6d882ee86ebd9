// The DNS configuration a VPN server pushed, read from OpenVPN's up/down environment.
#include "management/pushed_dns.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace management {

namespace {

// Works in two passes over the environment. sortEntry first files the entries it knows into the
// ordered maps of Gathered, keyed by the numbers in their names, so the environment's own order
// stops mattering. takeDhcpOptions and then takeDnsOptions walk those maps and hand the values to
// DnsBuilder, which checks them, passes over repeats and counts refusals in the PushedDns being
// filled. Gathered holds views, not copies, so the environment must stay unchanged until
// pushedDnsFrom returns.
constexpr int kMaxIndex = 9999;
// Linux keeps an interface name in 16 bytes with its closing null, which leaves 15 characters.
constexpr std::size_t kMaxDeviceNameLength = 15;

// A decimal number of 1 to 4 digits, without leading zeros as OpenVPN writes it, at the
// start of `text`, taken off it; a sign only where allowed (the priorities of `dns server`
// run from -128 to 127).
std::optional<int> takeIndex(std::string_view& text, bool signAllowed) {
    const bool negative = signAllowed && text.starts_with('-');
    const std::size_t start = negative ? 1 : 0;
    // When the digits run to the end the search gives npos, which min turns into the text's
    // length.
    const std::size_t end = std::min(text.find_first_not_of("0123456789", start), text.size());
    // "0" passes; "007", "12345" and a lone "-" do not. Four digits at most also keep the sum
    // below far from overflowing an int.
    if (end == start || end - start > 4 || (end - start > 1 && text[start] == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (const char digit : text.substr(start, end - start)) {
        value = value * 10 + (digit - '0');
    }
    // Only a successful read moves `text`: "12_address_1" gives 12 and leaves "_address_1" for the
    // caller.
    text.remove_prefix(end);
    return negative ? -value : value;
}

// The index after `prefix` when it is all the rest of the name.
std::optional<int> indexAfter(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const auto index = takeIndex(name, false);
    // Anything left after the number refuses the name, so "foreign_option_1x" gives none, and so
    // does index 0.
    return index && name.empty() && *index >= 1 && *index <= kMaxIndex ? index : std::nullopt;
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
    std::uint32_t value = 0;
    // Five digits at most keep the value within 99999, so the 32-bit sum cannot overflow before
    // the range check. Port 0 is refused there, since 0 stands for the standard port in
    // PushedNameServer.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    for (const char digit : text) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    return value >= 1 && value <= 65535 ? std::optional(static_cast<std::uint16_t>(value)) : std::nullopt;
}

bool isDeviceName(std::string_view text) {
    return !text.empty() && text.size() <= kMaxDeviceNameLength && text != "." && text != ".." &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
           });
}

// The dot is left out because isPushableDomain treats it as the separator between labels.
bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A `dns server` option's entry: its priority, what it says, and its own index.
struct ServerKey {
    int priority;
    int index;
    // Compares the members in the order they are declared, so priority -1 with index 2 comes
    // before priority 0 with index 1. Swapping the members would change the order of the servers.
    auto operator<=>(const ServerKey&) const = default;
};

// The pieces of the environment that matter, in the order they are to be taken.
struct Gathered {
    std::map<int, std::pair<std::string_view, std::string_view>> dhcpOptions;  // index -> kind, value
    std::map<ServerKey, std::string_view> serverAddresses;
    std::map<ServerKey, std::string_view> serverPorts;
    std::map<ServerKey, std::string_view> serverDomains;
    std::map<int, std::string_view> searchDomains;
    bool ipv6Redirected = false;
};

// "dhcp-option KIND VALUE" with single blanks; none for anything else.
std::optional<std::pair<std::string_view, std::string_view>> dhcpOption(std::string_view value) {
    constexpr std::string_view kPrefix = "dhcp-option ";
    if (!value.starts_with(kPrefix)) {
        return std::nullopt;
    }
    value.remove_prefix(kPrefix.size());
    // Only the first blank after the prefix divides: "DOMAIN a b" gives the value "a b", which
    // addDomain then refuses for its blank.
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair(value.substr(0, blank), value.substr(blank + 1));
}

// "dns_server_N_<what>_M": the server's key and <what>.
std::optional<std::pair<ServerKey, std::string_view>> dnsServerEntry(std::string_view name) {
    constexpr std::string_view kPrefix = "dns_server_";
    if (!name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    name.remove_prefix(kPrefix.size());
    const auto priority = takeIndex(name, true);
    if (!priority || !name.starts_with('_')) {
        return std::nullopt;
    }
    name.remove_prefix(1);
    // The last underscore is the one to cut at, because <what> may hold one itself:
    // "dns_server_-5_resolve_domain_2" gives priority -5, "resolve_domain" and index 2.
    const std::size_t lastUnderscore = name.rfind('_');
    if (lastUnderscore == std::string_view::npos) {
        return std::nullopt;
    }
    const auto index = indexAfter(name.substr(lastUnderscore), "_");
    if (!index) {
        return std::nullopt;
    }
    return std::pair(ServerKey{*priority, *index}, name.substr(0, lastUnderscore));
}

// IPv6 redirection shows only in the routes: the default route or the global unicast space.
bool coversIpv6Internet(std::string_view network) {
    // "2000::/4" is the lower half of "2000::/3" and "::/1" that of "::/0"; either half alone
    // counts. The comparison is by text, so another spelling of the same network does not match.
    return network == "::/0" || network == "::/1" || network == "2000::/3" || network == "2000::/4";
}

bool redirectsIpv4Gateway(const UpdownEnvironment& environment) {
    const auto found = environment.find("redirect_gateway");
    if (found == environment.end()) {
        return false;
    }
    std::string_view value = found->second;
    // The whole value must be a number other than 0: "1" counts, while "0", "1x" and an empty
    // value do not.
    const auto flag = takeIndex(value, false);
    return flag && value.empty() && *flag != 0;
}

void sortEntry(Gathered& gathered, std::string_view name, std::string_view value) {
    if (const auto index = indexAfter(name, "foreign_option_")) {
        // A foreign option that is no dhcp-option is passed over without being counted as refused.
        if (const auto option = dhcpOption(value)) {
            gathered.dhcpOptions.emplace(*index, *option);
        }
    } else if (indexAfter(name, "route_ipv6_network_")) {
        // The index only proves that the name is well formed. One matching network is enough, and
        // later ones cannot clear the flag.
        gathered.ipv6Redirected = gathered.ipv6Redirected || coversIpv6Internet(value);
    } else if (const auto search = indexAfter(name, "dns_search_domain_")) {
        gathered.searchDomains.emplace(*search, value);
    } else if (const auto server = dnsServerEntry(name)) {
        const auto& [key, what] = *server;
        if (what == "address") {
            gathered.serverAddresses.emplace(key, value);
        } else if (what == "port") {
            gathered.serverPorts.emplace(key, value);
        } else if (what == "resolve_domain") {
            gathered.serverDomains.emplace(key, value);
        }
    }
}

// Builds the result, refusing what does not check and what goes beyond the limits.
class DnsBuilder {
public:
    explicit DnsBuilder(PushedDns& dns) : dns_(dns) {}

    void addServer(std::string_view text, std::uint16_t port) {
        const auto address = platform::parseIpAddress(text);
        // The default address is only a filler for text that does not parse; the check of
        // `address` below keeps it out of the list.
        const PushedNameServer server{address.value_or(platform::IpAddress{}), port};
        // Equality takes in the port, so one address on two ports makes two servers. A repeat is
        // passed over uncounted while there is room; once the list is full it counts as ignored
        // like any other.
        if (!address || dns_.servers.size() >= kMaxPushedServers) {
            ++dns_.ignoredValues;
        } else if (std::find(dns_.servers.begin(), dns_.servers.end(), server) == dns_.servers.end()) {
            dns_.servers.push_back(server);
        }
    }

    void addDomain(std::string_view text, bool routingOnly) {
        // The limit is for both lists together, not for each.
        if (!isPushableDomain(text) || domainCount() >= kMaxPushedDomains) {
            ++dns_.ignoredValues;
            return;
        }
        // The final dot goes before the comparison, so "corp.example." and "corp.example" are one
        // domain.
        std::string domain(text.ends_with('.') ? text.substr(0, text.size() - 1) : text);
        auto& list = routingOnly ? dns_.routingDomains : dns_.searchDomains;
        // A routing domain that is already a search domain adds nothing, since search domains are
        // routed as well.
        if (std::find(dns_.searchDomains.begin(), dns_.searchDomains.end(), domain) ==
                dns_.searchDomains.end() &&
            std::find(list.begin(), list.end(), domain) == list.end()) {
            list.push_back(std::move(domain));
        }
    }

    void refuse() { ++dns_.ignoredValues; }

private:
    std::size_t domainCount() const { return dns_.searchDomains.size() + dns_.routingDomains.size(); }

    PushedDns& dns_;
};

void takeDhcpOptions(const Gathered& gathered, bool serversFromDnsOption, DnsBuilder& builder) {
    for (const auto& [index, option] : gathered.dhcpOptions) {
        const auto& [kind, value] = option;
        if (kind == "DNS" || kind == "DNS6") {
            // These servers give way to the `dns_server_*` ones without being counted as refused;
            // the domains below are taken in either case.
            if (!serversFromDnsOption) {
                builder.addServer(value, 0);
            }
        } else if (kind == "DOMAIN" || kind == "DOMAIN-SEARCH" || kind == "ADAPTER_DOMAIN_SUFFIX") {
            builder.addDomain(value, false);
        } else if (kind == "DOMAIN-ROUTE") {
            builder.addDomain(value, true);
        }
    }
}

void takeDnsOptions(const Gathered& gathered, DnsBuilder& builder) {
    for (const auto& [key, address] : gathered.serverAddresses) {
        std::uint16_t port = 0;
        if (const auto found = gathered.serverPorts.find(key); found != gathered.serverPorts.end()) {
            const auto number = portNumber(found->second);
            // A bad port refuses the whole server, because falling back to the standard port would
            // ask a different service from the one pushed.
            if (!number) {
                builder.refuse();
                continue;
            }
            port = *number;
        }
        builder.addServer(address, port);
    }
    for (const auto& [index, domain] : gathered.searchDomains) {
        builder.addDomain(domain, false);
    }
    // Runs after the search domains, so that a name given as both is already among them and
    // addDomain skips the routing copy.
    for (const auto& [key, domain] : gathered.serverDomains) {
        builder.addDomain(domain, true);
    }
}

}  // namespace

bool isPushableDomain(std::string_view text) {
    if (text.ends_with('.')) {
        text.remove_suffix(1);
    }
    // Measured without the final dot. A lone "." has become empty here and is refused.
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::size_t labelLength = 0;
    for (const char c : text) {
        if (c == '.') {
            if (labelLength == 0) {
                return false;
            }
            labelLength = 0;
        } else if (!isLabelCharacter(c) || ++labelLength > 63) {
            return false;
        }
    }
    // Refuses an empty last label: "corp.." loses one dot above, and the other leaves the length
    // at 0.
    return labelLength > 0;
}

PushedDns pushedDnsFrom(const UpdownEnvironment& environment) {
    Gathered gathered;
    // Everything is filed before anything is taken, because one `dns_server_*` address anywhere in
    // the environment decides whether the dhcp-option servers count.
    for (const auto& [name, value] : environment) {
        sortEntry(gathered, name, value);
    }
    PushedDns dns;
    if (const auto device = environment.find("dev"); device != environment.end()) {
        if (isDeviceName(device->second)) {
            dns.device = device->second;
        } else {
            ++dns.ignoredValues;
        }
    }
    dns.fullTunnel = redirectsIpv4Gateway(environment) || gathered.ipv6Redirected;
    DnsBuilder builder(dns);
    takeDhcpOptions(gathered, !gathered.serverAddresses.empty(), builder);
    takeDnsOptions(gathered, builder);
    return dns;
}

}  // namespace management
