// The DNS of one tunnel: what its server pushed, applied to its link and taken back when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "management/pushed_dns.h"
#include "management/updown_environment.h"
#include "platform/link_dns.h"
#include "platform/log.h"

namespace management {

// What the tunnel's DNS is now, for DETAIL.
struct TunnelDnsState {
    std::vector<std::string> servers;  // "10.8.0.1", "[fd00::53]:5353"
    std::vector<std::string> domains;  // "corp.example", routing only "~corp.example", all "~."
    bool defaultRoute = false;
    bool applied = false;
    std::optional<std::string> reason;  // why it is not applied (yet), in words

    bool operator==(const TunnelDnsState&) const = default;
};

// Follows the tunnel's ">UPDOWN:" reports. At the end of an UP report whose server pushed
// name servers it sets them, with the domains and the default route, on the tunnel's link
// (a full tunnel takes every query: "~." and the default route; a split tunnel only its
// domains). A DOWN report, or the tunnel's end by any way, takes back what was set. A
// failure is logged once, with the resolver's error, and changes nothing else: the tunnel
// carries on without its DNS.
//
// Always owned through a std::shared_ptr: the client's answers reach it through a weak one.
class TunnelDns : public std::enable_shared_from_this<TunnelDns> {
public:
    TunnelDns(std::shared_ptr<platform::LinkDnsClient> client,
              platform::LogSink& log = platform::systemLog());
    ~TunnelDns();
    TunnelDns(const TunnelDns&) = delete;
    TunnelDns& operator=(const TunnelDns&) = delete;

    // The parameters of one ">UPDOWN:" notification (the text after the colon).
    void takeUpdown(std::string_view parameters);
    // The tunnel has ended (or is being ended): whatever was set goes back. Idempotent.
    void tunnelEnded();
    // None while no server pushed DNS.
    std::optional<TunnelDnsState> state() const;

private:
    void tunnelUp(const UpdownEnvironment& environment);
    void applied(const platform::LinkDnsOutcome& outcome);
    void notApplied(std::string reason);
    void revert();

    std::shared_ptr<platform::LinkDnsClient> client_;
    platform::LogSink& log_;
    UpdownGatherer gatherer_;
    std::optional<PushedDns> pushed_;
    platform::LinkDnsSettings settings_;
    std::optional<int> interfaceIndex_;  // of the link that may hold settings of ours
    bool applied_ = false;
    std::optional<std::string> reason_;
    std::uint64_t generation_ = 0;  // answers of an earlier UP are not taken
};

// The settings for the link: search domains, routing domains, and for a full tunnel "~."
// and the default route.
platform::LinkDnsSettings linkDnsSettingsFor(const PushedDns& pushed);

}  // namespace management
