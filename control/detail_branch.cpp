// The DETAIL request: what the service knows about its tunnel, as one line of JSON, changing nothing.
#include "control/detail_report.h"
#include "control/pending_launch.h"
#include "control/replies.h"
#include "control/service.h"
#include "management/state_words.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/running_child.h"

namespace control {

namespace {

std::optional<DnsDetail> dnsDetailOf(const management::VPN_connection& connection) {
    const auto state = connection.dnsState();
    if (!state) {
        return std::nullopt;
    }
    return DnsDetail{state->servers, state->domains, state->defaultRoute, state->applied, state->reason};
}

// The tunnel's process id while its process runs.
std::optional<std::int32_t> runningTunnelPid(const management::VPN_connection& connection) {
    if (connection.tunnelProcessRunning()) {
        return connection.tunnelProcess()->processId();
    }
    return std::nullopt;
}

}  // namespace

DetailReport Service::detailReport() const {
    DetailReport report{.state = std::string(kNoConnectionWord),
                        .installDirectory = settings_.installDirectory,
                        .programName = settings_.programName,
                        .version = QUILLWORT_VERSION};
    if (launch_) {
        // A CONNECT's tunnel is being launched: no state report yet.
        report.state = std::string(management::stateWordText(management::StateWord::connecting));
        if (launch_->tunnel.process && launch_->tunnel.process->isRunning()) {
            report.pid = launch_->tunnel.process->processId();
        }
        report.origin = std::string(kLaunchedOrigin);
    } else if (const auto& connection = currentConnection_) {
        const management::TunnelEndpoints& endpoints = connection->endpoints();
        report.state = connection->state();
        if (!connection->stateReported() && connection->tunnelProcessRunning()) {
            report.state = std::string(management::stateWordText(management::StateWord::connecting));
        } else if (connection->processEndTold() && !connection->isDisconnected()) {
            // Its process has gone, whatever OpenVPN last reported.
            report.state = std::string(management::stateWordText(management::StateWord::exiting));
        }
        report.since = connection->stateChangedAt();
        report.pid = runningTunnelPid(*connection);
        report.tunnelAddress = endpoints.tunnelAddress;
        report.serverAddress = endpoints.serverAddress;
        report.serverPort = endpoints.serverPort;
        report.failureReason = connection->recordedFailure();
        if (const auto reconnecting = connection->reconnectReason()) {
            report.failureReason = fmt::format("reconnecting: {}", *reconnecting);
        }
        report.origin = std::string(kLaunchedOrigin);
        const management::TunnelHistory& history = connection->history();
        if (history.connectedSince) {
            report.connectedSince = history.connectedSince;
            report.reconnects = history.reconnects;
            report.bytesIn = history.bytesIn;
            report.bytesOut = history.bytesOut;
        }
        report.dns = dnsDetailOf(*connection);
    } else if (recordedTunnel_ && recordedTunnel_->isRunning()) {
        // An earlier run's tunnel: no connection drives it, so its state is not known.
        report.state = std::string(kRecordedTunnelWord);
        report.pid = recordedTunnel_->processId();
        report.origin = std::string(kFoundOrigin);
    }
    return report;
}

// Only root and the user whose CONNECT launched the tunnel learn where and how it runs; every
// other user gets its state alone.
bool Service::mayLearnTunnelDetails(const ClientConnection& client) const {
    const auto user = client.peerUserId();
    return user && (*user == 0 || (tunnelOwner_ && *user == *tunnelOwner_));
}

void Service::handleDetailRequest(const ClientConnection& client) {
    DetailReport report = detailReport();
    if (!mayLearnTunnelDetails(client)) {
        report = DetailReport{.state = report.state,
                              .installDirectory = report.installDirectory,
                              .programName = report.programName,
                              .version = report.version};
    }
    platform::logf("request detail: {}", report.state);
    client.reply(detailReply(detailJson(report)), [](bool sent) {
        logResponseOutcome(sent, "Success sending detail response");
        platform::log("Quitting Accept Call");
    });
}

}  // namespace control
