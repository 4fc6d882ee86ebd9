// The one owner of the tunnel: every change of its state, from a CONNECT's launch to the process's end.
#include "control/tunnel_owner.h"

#include <filesystem>

#include "control/deputy_check.h"
#include "control/pending_launch.h"
#include "control/replies.h"
#include "control/request_fields.h"
#include "management/state_words.h"
#include "management/tunnel_output.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/management_listener.h"
#include "platform/running_child.h"
#include "tunnel/tunnel_record.h"

namespace control {

namespace {

// Where the management socket is bound: an entry of the runtime directory is reached through
// the descriptor the service holds on it, never through its path again.
std::string managementSocketBindPath(const platform::Settings& settings,
                                     const platform::RuntimeDirectory& runtimeDirectory) {
    const std::filesystem::path socket(settings.managementSocket);
    if (socket.parent_path() == std::filesystem::path(runtimeDirectory.path())) {
        return runtimeDirectory.entryPathThroughDescriptor(socket.filename().string());
    }
    return settings.managementSocket;
}

ErrorCode errorCodeOf(tunnel::PreflightOutcome failure) {
    switch (failure) {
        case tunnel::PreflightOutcome::directoryMissing:
        case tunnel::PreflightOutcome::directoryNotRootsAlone:
        case tunnel::PreflightOutcome::directoryUnreadable:
            return ErrorCode::directoryNotExist;
        case tunnel::PreflightOutcome::programMissing:
        case tunnel::PreflightOutcome::programNotRootsAlone:
        case tunnel::PreflightOutcome::programNotExecutable:
            return ErrorCode::programNotExist;
        case tunnel::PreflightOutcome::oldInstanceRunning:
        case tunnel::PreflightOutcome::passed:
            break;
    }
    return ErrorCode::oldInstanceRunning;
}

std::string connectingWord() {
    return std::string(management::stateWordText(management::StateWord::connecting));
}

std::string exitingWord() {
    return std::string(management::stateWordText(management::StateWord::exiting));
}

// The connection's last state as STATUS and DETAIL tell it: "CONNECTING" while OpenVPN has
// reported none, "EXITING" once its process has gone, whatever OpenVPN last reported.
std::string drivenStateWord(const management::VPN_connection& connection) {
    if (!connection.stateReported() && connection.tunnelProcessRunning()) {
        return connectingWord();
    }
    if (connection.processEndTold() && !connection.isDisconnected()) {
        return exitingWord();
    }
    return connection.state();
}

std::optional<DnsDetail> dnsDetailOf(const management::VPN_connection& connection) {
    const auto state = connection.dnsState();
    if (!state) {
        return std::nullopt;
    }
    return DnsDetail{state->servers, state->domains, state->defaultRoute, state->applied, state->reason};
}

void describeDriven(const management::VPN_connection& connection, DetailReport& report) {
    const management::TunnelEndpoints& endpoints = connection.endpoints();
    report.state = drivenStateWord(connection);
    report.since = connection.stateChangedAt();
    if (connection.tunnelProcessRunning()) {
        report.pid = connection.tunnelProcess()->processId();
    }
    report.tunnelAddress = endpoints.tunnelAddress;
    report.serverAddress = endpoints.serverAddress;
    report.serverPort = endpoints.serverPort;
    report.failureReason = connection.recordedFailure();
    if (const auto reconnecting = connection.reconnectReason()) {
        report.failureReason = fmt::format("reconnecting: {}", *reconnecting);
    }
    report.origin = std::string(kLaunchedOrigin);
    const management::TunnelHistory& history = connection.history();
    if (history.connectedSince) {
        report.connectedSince = history.connectedSince;
        report.reconnects = history.reconnects;
        report.bytesIn = history.bytesIn;
        report.bytesOut = history.bytesOut;
    }
    report.dns = dnsDetailOf(connection);
}

// The tunnel that an earlier run of the service launched has no connection to drive it:
// it is asked to end by a signal, and killed when it is still there after the grace period.
void endTunnelNobodyDrives(const std::shared_ptr<platform::RunningChild>& recordedTunnel,
                           const platform::Settings& settings) {
    if (!tunnel::isTunnelProcessRunning(recordedTunnel)) {
        return;
    }
    platform::logf("disconnect: tunnel process {} runs that no connection drives; ending it",
                   recordedTunnel->processId());
    recordedTunnel->askToEndWithin(settings.tunnelEndGrace);
}

}  // namespace

TunnelOwner::TunnelOwner(const platform::Settings& settings,
                         const platform::RuntimeDirectory& runtimeDirectory)
    : settings_(settings), runtimeDirectory_(runtimeDirectory), watch_(settings) {}

TunnelOwner::~TunnelOwner() = default;

void TunnelOwner::adoptRecordedTunnel() {
    recordedTunnel_ = tunnel::adoptRecordedTunnel(settings_, runtimeDirectory_);
}

// The tunnel process this service launched: the one being launched, the latest launch's, or
// the one an earlier run launched; none when there is none of them.
std::shared_ptr<platform::RunningChild> TunnelOwner::ourTunnel() const {
    if (launch_ && launch_->tunnel.process) {
        return launch_->tunnel.process;
    }
    if (connection_ && connection_->tunnelProcess()) {
        return connection_->tunnelProcess();
    }
    return recordedTunnel_;
}

std::vector<std::int32_t> TunnelOwner::tunnelProcessIds() const {
    return runningTunnelProcessIds({connection_ ? connection_->tunnelProcess().get() : nullptr,
                                    launch_ ? launch_->tunnel.process.get() : nullptr,
                                    recordedTunnel_.get()});
}

bool TunnelOwner::isInProgress(const std::shared_ptr<PendingLaunch>& launch) const {
    return launch && launch == launch_;
}

// A newer CONNECT replaces the one in progress, in whichever phase: its client is closed
// without a reply, so that it is never answered about the newer tunnel, and its tunnel ends.
void TunnelOwner::endPendingConnect() {
    if (const auto launch = std::exchange(launch_, nullptr)) {
        platform::log(
            "earlier CONNECT ended by a newer CONNECT during its launch; its client is closed without a "
            "reply");
        launch->client.closeWithoutReply();
        launch->endTunnel(settings_.tunnelEndGrace);
    }
    watch_.endPending();
}

void TunnelOwner::connect(const ClientConnection& client, RequestFields requestFields,
                          RequestFields remembered, std::function<void(const RequestFields&)> keep) {
    // The tunnel to be gone before the launch: the one this request replaces, or one an
    // earlier run of the service left.
    const tunnel::TunnelProcess previousTunnel = ourTunnel();
    endPendingConnect();
    auto launch = std::make_shared<PendingLaunch>(client, std::move(requestFields), std::move(remembered),
                                                  std::move(keep));
    if (const auto failure = tunnel::sanityCheck(settings_)) {
        platform::log("sanitory check fails");
        installationRefusal_ = InstallationRefusal{failure->reason, client.peerUserId()};
        client.reply(errorReply(errorCodeOf(failure->outcome)));
        return;
    }
    installationRefusal_.reset();
    launch_ = launch;
    tunnel::checkOldInstance(settings_, previousTunnel,
                             [this, weakLaunch = std::weak_ptr(launch)](tunnel::PreflightOutcome outcome) {
                                 if (const auto checked = weakLaunch.lock()) {
                                     afterOldInstanceCheck(checked, outcome);
                                 }
                             });
}

// The old-instance check's outcome; the launch goes on from here unless a newer CONNECT has
// taken over meanwhile or the service is stopping.
void TunnelOwner::afterOldInstanceCheck(const std::shared_ptr<PendingLaunch>& launch,
                                        tunnel::PreflightOutcome outcome) {
    if (!isInProgress(launch)) {
        return;
    }
    if (outcome != tunnel::PreflightOutcome::passed) {
        platform::log("check old instance fails");
        launch_.reset();
        launch->client.reply(errorReply(errorCodeOf(outcome)));
        return;
    }
    if (stopping_) {
        platform::log("stopping: the CONNECT launches nothing");
        launch_.reset();
        launch->client.reply(errorReply(ErrorCode::instanceNotRunning));
        return;
    }
    if (launch->endRequested) {
        platform::log("disconnect came before the launch: the CONNECT launches nothing");
        launch_.reset();
        launch->client.reply(failureReply(exitingWord()));
        return;
    }
    RequestFields& values = launch->values;
    parseRequestFields(std::move(launch->requestFields), values);
    const std::vector<std::string> arguments = tunnel::buildTunnelArguments(values.cmdline, settings_);
    launch->keep(values);
    platform::log("openvpn running is false");
    // The earlier run's tunnel has gone: the check saw it end.
    recordedTunnel_.reset();
    // The management socket listens before the program starts, so that its connection is
    // the first thing the socket can take.
    std::string problem;
    auto listener =
        platform::ManagementListener::open(managementSocketBindPath(settings_, runtimeDirectory_), problem);
    if (!listener) {
        platform::logf("management socket: {}", problem);
        launch_.reset();
        launch->client.reply(errorReply(ErrorCode::instanceNotRunning));
        return;
    }
    auto output = std::make_shared<management::TunnelOutputRecord>();
    const auto relay = [&settings = settings_, output](std::int32_t processId,
                                                       const platform::Secret& managementPassword) {
        return tunnel::OutputLineRelay{
            management::tunnelOutputLogger(processId, managementPassword, settings.outputLineLimit, output),
            management::tunnelOutputBytesKept(settings.outputLineLimit, managementPassword.reveal()),
            [output] { output->streamEnded(); }};
    };
    launch->tunnel = tunnel::launchTunnel(arguments, settings_, runtimeDirectory_, relay);
    onLaunched(launch, std::move(listener), std::move(output));
}

// The program has started: its connection becomes the current one and waits for OpenVPN's
// management connection, and the watch takes the client on if the tunnel process runs.
void TunnelOwner::onLaunched(const std::shared_ptr<PendingLaunch>& launch,
                             std::shared_ptr<platform::ManagementListener> listener,
                             std::shared_ptr<management::TunnelOutputRecord> output) {
    launch_.reset();
    auto connection = std::make_shared<management::VPN_connection>(settings_);
    connection->setCredential(launch->values.username, launch->values.password);
    connection->setRandomMgmPassword(launch->tunnel.managementPassword);
    connection->setTunnelProcess(launch->tunnel.process, std::move(output));
    connection_ = connection;
    launchedBy_ = launch->client.peerUserId();
    connection->connect(true);

    if (tunnel::isTunnelProcessRunning(launch->tunnel.process)) {
        connection->awaitManagementConnection(std::move(listener));
        watch_.start(launch->client, connection);
        platform::log("Quitting Accept Call");
        return;
    }
    platform::log("vpn service not running");
    platform::logf("connection failed: {}", connection->noteAttemptFailed());
    if (connection->tunnelProcessRunning()) {
        connection->disconnectAndWait(false, true);
    }
    launch->client.reply(errorReply(ErrorCode::instanceNotRunning),
                         [](bool sent) { logResponseOutcome(sent, "Success sednding ERROR response  "); });
}

// Handled at once, whatever else is under way. A CONNECT in the middle of its launch is told
// that its tunnel is to end: once its management connection stands, "signal SIGTERM" goes
// through it (or the process is signalled when it cannot be made), and that CONNECT gets the
// failure reply. The current connection's tunnel is ended as well; with "signal SIGTERM" sent
// on a standing management connection the reply waits for the hold, on a timer.
void TunnelOwner::disconnect(const ClientConnection& client) {
    const bool launching = launch_ != nullptr;
    if (launching) {
        platform::log(
            "disconnect: the tunnel being launched is ended once its management connection is made");
        launch_->endRequested = true;
    }
    const bool drivesTunnel = connection_ && connection_->tunnelProcessRunning();
    const bool endUndriven = !drivesTunnel && !launching;
    auto answer = [client, endUndriven, recordedTunnel = recordedTunnel_, &settings = settings_] {
        if (endUndriven) {
            endTunnelNobodyDrives(recordedTunnel, settings);
        }
        platform::log("request disconnet vpn");
        client.reply(okReply(), [](bool sent) {
            logResponseOutcome(sent, "Success sednding OK response  ");
            platform::log("Quitting Accept Call");
        });
    };
    if (connection_) {
        connection_->disconnectAndWait(true, true, std::move(answer));
    } else {
        answer();
    }
}

std::optional<std::string> TunnelOwner::status() const {
    if (launch_) {
        // A CONNECT's tunnel is being launched: no state report yet, and the earlier
        // connection's last word is no longer the news.
        return connectingWord();
    }
    if (connection_) {
        return drivenStateWord(*connection_);
    }
    if (tunnel::isTunnelProcessRunning(recordedTunnel_)) {
        return std::string(kRecordedTunnelWord);
    }
    return std::nullopt;
}

DetailReport TunnelOwner::fullDetail() const {
    DetailReport report{.state = std::string(kNoConnectionWord),
                        .installDirectory = settings_.installDirectory,
                        .programName = settings_.programName,
                        .version = QUILLWORT_VERSION};
    if (launch_) {
        // A CONNECT's tunnel is being launched: no state report yet.
        report.state = connectingWord();
        if (launch_->tunnel.process && launch_->tunnel.process->isRunning()) {
            report.pid = launch_->tunnel.process->processId();
        }
        report.origin = std::string(kLaunchedOrigin);
    } else if (connection_) {
        describeDriven(*connection_, report);
    } else if (recordedTunnel_ && recordedTunnel_->isRunning()) {
        // An earlier run's tunnel: no connection drives it, so its state is not known.
        report.state = std::string(kRecordedTunnelWord);
        report.pid = recordedTunnel_->processId();
        report.origin = std::string(kFoundOrigin);
    }
    if (installationRefusal_ && !report.pid) {
        // No tunnel runs, and the latest CONNECT failed on the installation: that is the news.
        report.failureReason = installationRefusal_->reason;
    }
    return report;
}

// Only root and the user whose CONNECT launched the tunnel learn where and how it runs; every
// other user gets its state alone.
DetailReport TunnelOwner::detail(std::optional<std::uint32_t> user) const {
    DetailReport report = fullDetail();
    if (user && (*user == 0 || (launchedBy_ && *user == *launchedBy_))) {
        return report;
    }
    DetailReport stateAlone{.state = report.state,
                            .installDirectory = report.installDirectory,
                            .programName = report.programName,
                            .version = report.version};
    if (installationRefusal_ && user && installationRefusal_->user == user) {
        // The user whose CONNECT the installation refused learns why.
        stateAlone.failureReason = installationRefusal_->reason;
    }
    return stateAlone;
}

void TunnelOwner::stop(std::function<void()> done) {
    stopping_ = true;
    if (const auto launch = std::exchange(launch_, nullptr)) {
        // A CONNECT stopped in the middle of its launch gets the failure reply, as a pending
        // watch does, and its tunnel ends.
        launch->client.reply(failureReply(exitingWord()));
        launch->endTunnel(settings_.tunnelEndGrace);
        launch->tunnel.process ? launch->tunnel.process->onExit(std::move(done)) : done();
        return;
    }
    watch_.answerPendingWithFailure();
    const auto process = ourTunnel();
    if (!process || !process->isRunning()) {
        done();
        return;
    }
    if (process == recordedTunnel_) {
        // An earlier run's tunnel, which no management connection drives.
        process->askToEndWithin(settings_.tunnelEndGrace);
    } else if (!connection_->endRequested()) {
        connection_->disconnectAndWait(false, true);
    }
    process->onExit(std::move(done));
}

}  // namespace control
