// A network link's DNS settings as the system's resolver takes them, and the client that sets them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_address.h"

namespace platform {

struct LinkNameServer {
    IpAddress address;
    std::uint16_t port = 0;  // 0: the standard port

    bool operator==(const LinkNameServer&) const = default;
};

struct LinkDomain {
    std::string name;          // "." for every name
    bool routingOnly = false;  // queries go to the link, but short names are not completed with it

    bool operator==(const LinkDomain&) const = default;
};

// Everything set on one link: its domains, whether it takes queries no other link's domain
// matches, and its name servers.
struct LinkDnsSettings {
    std::vector<LinkDomain> domains;
    bool defaultRoute = false;
    std::vector<LinkNameServer> servers;

    bool operator==(const LinkDnsSettings&) const = default;
};

// How a request to the resolver went. A failure names the call that failed and the error
// the resolver (or the bus) gave; `callsDone` counts the calls that took effect before it,
// so that a caller knows whether something is left to take back.
struct LinkDnsOutcome {
    bool ok = false;
    int callsDone = 0;
    std::string failedCall{};
    std::string errorName{};  // the D-Bus error name; empty when the bus could not be reached
    std::string errorMessage{};
};

// Sets and takes back a link's DNS settings, asynchronously, on the main run loop. `done`
// runs later on the loop, never within the call. A revert drops whatever request for that
// link is still under way (its `done` never runs), so nothing of it lands after the revert.
class LinkDnsClient {
public:
    using Done = std::function<void(const LinkDnsOutcome&)>;

    virtual ~LinkDnsClient() = default;
    virtual void apply(int interfaceIndex, const LinkDnsSettings& settings, Done done) = 0;
    virtual void revert(int interfaceIndex, Done done) = 0;
};

// The client of systemd-resolved on the D-Bus bus at that address (such as
// "unix:path=/run/dbus/system_bus_socket"); it connects at its first request. Domains and
// the default route are set before the servers.
std::shared_ptr<LinkDnsClient> resolvedLinkClient(std::string busAddress);

}  // namespace platform
