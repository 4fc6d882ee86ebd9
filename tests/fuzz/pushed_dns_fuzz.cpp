// Fuzzes the up/down report gatherer and the reading of pushed DNS from its environment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "management/pushed_dns.h"
#include "management/updown_environment.h"
#include "property.h"

namespace {

bool holdsOnlyPushableDomains(const std::vector<std::string>& domains) {
    return std::all_of(domains.begin(), domains.end(), [](const std::string& domain) {
        return management::isPushableDomain(domain) && !domain.ends_with('.');
    });
}

// Every server's address, written as text, reads back as one server.
bool serversReadBack(const management::PushedDns& dns) {
    return std::all_of(
        dns.servers.begin(), dns.servers.end(), [](const management::PushedNameServer& server) {
            const auto again =
                management::pushedDnsFrom({{"foreign_option_1", "dhcp-option DNS " + server.address.text()}});
            return again.servers.size() == 1 && again.servers[0].address == server.address;
        });
}

}  // namespace

// The input is a run of ">UPDOWN:" parameters, one a line. Every report that completes is
// read, and what comes out must keep to the limits and the rules it promises.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    management::UpdownGatherer gatherer;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const auto report = gatherer.take(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
        if (!report) {
            continue;
        }
        fuzz::require(report->environment.size() <= management::UpdownGatherer::kMaxEntries,
                      "entries bounded");
        const management::PushedDns dns = management::pushedDnsFrom(report->environment);
        fuzz::require(dns.servers.size() <= management::kMaxPushedServers, "servers bounded");
        fuzz::require(dns.searchDomains.size() + dns.routingDomains.size() <= management::kMaxPushedDomains,
                      "domains bounded");
        fuzz::require(dns.device.size() <= 15, "device name fits a device");
        fuzz::require(
            holdsOnlyPushableDomains(dns.searchDomains) && holdsOnlyPushableDomains(dns.routingDomains),
            "only pushable domains, without the final dot");
        fuzz::require(serversReadBack(dns), "servers read back");
    }
    return 0;
}
