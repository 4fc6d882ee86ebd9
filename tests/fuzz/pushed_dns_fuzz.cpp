// Fuzzes the up/down report gatherer and the reading of pushed DNS from its environment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "management/pushed_dns.h"
#include "management/updown_environment.h"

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
        if (report->environment.size() > management::UpdownGatherer::kMaxEntries) {
            __builtin_trap();
        }
        const management::PushedDns dns = management::pushedDnsFrom(report->environment);
        if (dns.servers.size() > management::kMaxPushedServers ||
            dns.searchDomains.size() + dns.routingDomains.size() > management::kMaxPushedDomains ||
            dns.device.size() > 15) {
            __builtin_trap();
        }
        for (const auto& domain : dns.searchDomains) {
            if (!management::isPushableDomain(domain) || domain.ends_with('.')) {
                __builtin_trap();
            }
        }
        for (const auto& domain : dns.routingDomains) {
            if (!management::isPushableDomain(domain) || domain.ends_with('.')) {
                __builtin_trap();
            }
        }
        for (const auto& server : dns.servers) {
            if (management::pushedDnsFrom({{"foreign_option_1", "dhcp-option DNS " + server.address.text()}})
                    .servers.size() != 1) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
