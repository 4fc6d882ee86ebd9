// The DNS of one tunnel: what its server pushed, applied to its link and taken back when it goes.
#include "management/tunnel_dns.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "platform/network_interface.h"

namespace management {

namespace {

// Turns the reports of one tunnel into calls on the link's DNS client. takeUpdown feeds the
// gatherer until it yields a report; an UP goes through pushedDnsFrom and linkDnsSettingsFor to
// the client's apply, a DOWN to its revert. Answers arrive by callback, and that of an apply
// counts only while the object lives and generation_ is unchanged. interfaceIndex_ is set as long
// as the link may hold settings, and so decides whether there is anything to take back. The small
// text functions serve the log and state().
std::string serverText(const platform::LinkNameServer& server) {
    const std::string address = server.address.text();
    if (server.port == 0) {
        return address;
    }
    return server.address.family == platform::IpAddress::Family::ipv6
               ? fmt::format("[{}]:{}", address, server.port)
               : fmt::format("{}:{}", address, server.port);
}

std::string domainText(const platform::LinkDomain& domain) {
    return domain.routingOnly ? (domain.name == "." ? "~." : "~" + domain.name) : domain.name;
}

std::vector<std::string> serverTexts(const platform::LinkDnsSettings& settings) {
    std::vector<std::string> texts;
    for (const auto& server : settings.servers) {
        texts.push_back(serverText(server));
    }
    return texts;
}

std::vector<std::string> domainTexts(const platform::LinkDnsSettings& settings) {
    std::vector<std::string> texts;
    for (const auto& domain : settings.domains) {
        texts.push_back(domainText(domain));
    }
    return texts;
}

std::string outcomeText(const platform::LinkDnsOutcome& outcome) {
    if (outcome.errorName.empty()) {
        return fmt::format("{} failed: {}", outcome.failedCall, outcome.errorMessage);
    }
    return fmt::format("{} failed: {}: {}", outcome.failedCall, outcome.errorName, outcome.errorMessage);
}

}  // namespace

platform::LinkDnsSettings linkDnsSettingsFor(const PushedDns& pushed) {
    platform::LinkDnsSettings settings;
    for (const auto& domain : pushed.searchDomains) {
        settings.domains.push_back({domain, false});
    }
    for (const auto& domain : pushed.routingDomains) {
        settings.domains.push_back({domain, true});
    }
    if (pushed.fullTunnel) {
        // The root is a suffix of every name, so routing it to this link covers all queries.
        settings.domains.push_back({".", true});
    }
    settings.defaultRoute = pushed.fullTunnel;
    for (const auto& server : pushed.servers) {
        settings.servers.push_back({server.address, server.port});
    }
    return settings;
}

TunnelDns::TunnelDns(std::shared_ptr<platform::LinkDnsClient> client, platform::LogSink& log)
    : client_(std::move(client)), log_(log) {}

// Whatever is still set goes back; nobody is left to hear how that went.
TunnelDns::~TunnelDns() {
    // Empty once revert has run, so nothing is taken back twice.
    if (interfaceIndex_) {
        client_->revert(*interfaceIndex_, {});
    }
}

void TunnelDns::takeUpdown(std::string_view parameters) {
    const auto report = gatherer_.take(parameters);
    if (!report) {
        return;
    }
    if (gatherer_.droppedEntries() != 0) {
        platform::logf(log_, "DNS: {} entries of the tunnel's environment were dropped",
                       gatherer_.droppedEntries());
    }
    if (report->kind == UpdownReport::Kind::up) {
        tunnelUp(report->environment);
    } else {
        tunnelEnded();
    }
}

void TunnelDns::tunnelUp(const UpdownEnvironment& environment) {
    // Must come before pushed_ is replaced: revert logs the old device's name from it. It also
    // makes a late answer to the previous UP stale.
    revert();
    PushedDns pushed = pushedDnsFrom(environment);
    if (pushed.ignoredValues != 0) {
        platform::logf(log_, "DNS: {} values the server pushed were refused", pushed.ignoredValues);
    }
    if (!pushed.hasNameServers()) {
        // Makes state() report none, even if an earlier UP had pushed servers.
        pushed_.reset();
        log_.write("DNS: the server pushed no name server; the system's DNS is left as it is");
        return;
    }
    settings_ = linkDnsSettingsFor(pushed);
    pushed_ = std::move(pushed);
    const auto index = platform::networkInterfaceIndex(pushed_->device);
    // pushed_ stays set, so state() still shows what was pushed, with the reason. interfaceIndex_
    // stays empty, as nothing was set.
    if (!index) {
        notApplied(fmt::format("the tunnel's device \"{}\" was not found", pushed_->device));
        return;
    }
    // Set before the client answers, so that an end of the tunnel in the meantime still reverts
    // what the call may have done.
    interfaceIndex_ = index;
    reason_ = "being applied";
    platform::logf(log_, "DNS: setting {} (index {}): servers {}, domains {}, default route {}",
                   pushed_->device, *index, fmt::join(serverTexts(settings_), " "),
                   fmt::join(domainTexts(settings_), " "), settings_.defaultRoute ? "yes" : "no");
    client_->apply(
        *index, settings_,
        [weak = weak_from_this(), generation = generation_](const platform::LinkDnsOutcome& outcome) {
            const auto self = weak.lock();
            if (self && self->generation_ == generation) {
                self->applied(outcome);
            }
        });
}

void TunnelDns::applied(const platform::LinkDnsOutcome& outcome) {
    if (outcome.ok) {
        applied_ = true;
        reason_.reset();
        platform::logf(log_, "DNS: applied to {}", pushed_->device);
        return;
    }
    notApplied(outcomeText(outcome));
    // Some of the calls took effect before the failure, so the link is half set and must be
    // reverted. revert leaves reason_ alone, so the failure stays visible in state().
    if (outcome.callsDone > 0) {
        revert();
    } else {
        interfaceIndex_.reset();
    }
}

// Logged once for each time the tunnel comes up; the tunnel goes on without it.
void TunnelDns::notApplied(std::string reason) {
    platform::logf(log_, "DNS: not applied: {}", reason);
    reason_ = std::move(reason);
}

void TunnelDns::tunnelEnded() {
    revert();
    if (pushed_) {
        reason_ = "the tunnel has ended";
    }
}

// Takes back whatever this tunnel may have set, and drops answers still to come.
void TunnelDns::revert() {
    // Raised even when there is nothing to revert.
    ++generation_;
    applied_ = false;
    // Clearing the index here makes a second call return early. While an index is set pushed_ is
    // too, since tunnelUp resets pushed_ only after this has run; the log line below relies on
    // that.
    const auto index = std::exchange(interfaceIndex_, std::nullopt);
    if (!index) {
        return;
    }
    platform::logf(log_, "DNS: reverting the settings of {} (index {})", pushed_->device, *index);
    // No generation is checked: a failed revert is logged even if the tunnel has come up again
    // since.
    client_->revert(*index, [weak = weak_from_this()](const platform::LinkDnsOutcome& outcome) {
        const auto self = weak.lock();
        if (self && !outcome.ok) {
            platform::logf(self->log_, "DNS: reverting failed: {}", outcomeText(outcome));
        }
    });
}

std::optional<TunnelDnsState> TunnelDns::state() const {
    if (!pushed_) {
        return std::nullopt;
    }
    return TunnelDnsState{serverTexts(settings_), domainTexts(settings_), settings_.defaultRoute, applied_,
                          reason_};
}

}  // namespace management
