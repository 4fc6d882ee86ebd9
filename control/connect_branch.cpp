// The CONNECT branch: the refusals, the checks, the launch and the watch, each step a continuation.
#include <filesystem>

#include "control/connect_refusal.h"
#include "control/pending_launch.h"
#include "control/replies.h"
#include "control/request_fields.h"
#include "control/request_memory.h"
#include "control/service.h"
#include "management/tunnel_output.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/management_listener.h"
#include "tunnel/preflight_checks.h"

namespace control {

namespace {

// What this client's user's earlier CONNECTs left. A client whose user is not known gets
// nothing remembered from anyone.
RequestFields rememberedFor(const ClientConnection& client, RequestMemory& memory) {
    if (!client.peerUserId()) {
        platform::log("the client's user is not known: its CONNECT uses no remembered field and leaves none");
        return {};
    }
    return memory.recall(*client.peerUserId());
}

// The values a launch for this request would use: its own fields, or where it lacks one,
// what the user's last CONNECT left.
RequestFields valuesForLaunch(const RequestFields& fields, const RequestFields& remembered) {
    return {fields.username ? fields.username : remembered.username,
            fields.password ? fields.password : remembered.password,
            fields.cmdline ? fields.cmdline : remembered.cmdline};
}

// The password as the rules read it; an absent one is never sent.
std::optional<std::string_view> revealed(const std::optional<platform::Secret>& password) {
    return password ? std::optional(password->reveal()) : std::nullopt;
}

// Why the request may not start a tunnel (the reply's error code), or none: the rules the
// client applies before sending, each refusal logged.
std::optional<ErrorCode> refusalOf(const RequestFields& values) {
    const auto refusal =
        refusalOfLaunch(values.username, revealed(values.password), values.cmdline.value_or(""));
    if (!refusal) {
        return std::nullopt;
    }
    using Reason = ConnectRefusal::Reason;
    switch (refusal->reason) {
        case Reason::commandLine:
            if (refusal->option.empty()) {
                platform::log("command line refused: it holds a control character");
            } else {
                platform::logf("command line refused: it names the option {}, which {}", refusal->option,
                               refusal->optionWhy);
            }
            return ErrorCode::cmdlineRejected;
        case Reason::credentials:
            platform::log(
                "credentials refused: they hold a control character or a character outside ISO Latin-1");
            return ErrorCode::credentialsRejected;
        case Reason::credentialTooLong:
        case Reason::notCarried:
        case Reason::tooLong:
            break;
    }
    platform::log("credentials refused: one is longer than a management parameter");
    return ErrorCode::credentialsRejected;
}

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

}  // namespace

bool Service::isInProgress(const std::shared_ptr<PendingLaunch>& launch) const {
    return launch && launch == launch_;
}

// A newer CONNECT replaces the one in progress, in whichever phase: its client is closed
// without a reply, so that it is never answered about the newer tunnel, and its tunnel ends.
void Service::endPendingConnect() {
    if (const auto launch = std::exchange(launch_, nullptr)) {
        platform::log(
            "earlier CONNECT ended by a newer CONNECT during its launch; its client is closed without a "
            "reply");
        launch->client.closeWithoutReply();
        launch->endTunnel(settings_.tunnelEndGrace);
    }
    watch_.endPending();
}

void Service::handleConnectRequest(const ClientConnection& client, RequestFields requestFields) {
    RequestFields remembered = rememberedFor(client, memory_);
    if (const auto refusal = refusalOf(valuesForLaunch(requestFields, remembered))) {
        client.reply(errorReply(*refusal));
        return;
    }
    // From here on this request replaces an earlier one still waiting for its answer.
    // The tunnel to be gone before the launch: the one this request replaces, or one an
    // earlier run of the service left.
    const tunnel::TunnelProcess previousTunnel = ourTunnel();
    endPendingConnect();
    auto launch = std::make_shared<PendingLaunch>(client, std::move(requestFields), std::move(remembered));
    if (const auto failure = tunnel::sanityCheck(settings_)) {
        platform::log("sanitory check fails");
        client.reply(errorReply(errorCodeOf(failure->outcome)));
        return;
    }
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
void Service::afterOldInstanceCheck(const std::shared_ptr<PendingLaunch>& launch,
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
        launch->client.reply(failureReply(management::stateWordText(management::StateWord::exiting)));
        return;
    }
    RequestFields& values = launch->values;
    parseRequestFields(std::move(launch->requestFields), values);
    const std::vector<std::string> arguments = tunnel::buildTunnelArguments(values.cmdline, settings_);
    const ClientConnection& client = launch->client;
    if (client.peerUserId()) {
        RequestFields kept = values;
        memory_.keep(*client.peerUserId(), kept);
    }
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
void Service::onLaunched(const std::shared_ptr<PendingLaunch>& launch,
                         std::shared_ptr<platform::ManagementListener> listener,
                         std::shared_ptr<management::TunnelOutputRecord> output) {
    launch_.reset();
    auto connection = std::make_shared<management::VPN_connection>(settings_);
    connection->setCredential(launch->values.username, launch->values.password);
    connection->setRandomMgmPassword(launch->tunnel.managementPassword);
    connection->setTunnelProcess(launch->tunnel.process, std::move(output));
    currentConnection_ = connection;
    tunnelOwner_ = launch->client.peerUserId();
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

}  // namespace control
