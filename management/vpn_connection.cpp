// The management client's lifecycle: connecting, the dialogue, state, and ending the tunnel.
#include "management/vpn_connection.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <utility>

#include "management/tunnel_output.h"
#include "platform/link_dns.h"
#include "platform/log.h"
#include "platform/management_listener.h"
#include "platform/running_child.h"
#include "platform/settings.h"
#include "platform/socket_peer.h"
#include "platform/timer.h"
#include "platform/wall_clock.h"

namespace management {

namespace {

// Shared by every connection object. Only ever taken on the run loop's thread, and
// never while another of the client's mutexes is held.
std::mutex disconnectMutex;
std::mutex hasDisconnectedMutex;

constexpr auto ascii = platform::TextEncoding::ascii;

}  // namespace

VPN_connection::VPN_connection(const platform::Settings& settings, platform::LogSink& log)
    : settings_(settings),
      log_(log),
      portNumber_(0),
      dns_(std::make_shared<TunnelDns>(platform::resolvedLinkClient(settings.systemBusAddress), log)) {}

// By the time nothing holds this object, nothing holds a socket that reports to it.
VPN_connection::~VPN_connection() {
    disconnectAndWait(false, false);
    dropManagementSocket();
    if (listener_) {
        listener_->close();
    }
}

void VPN_connection::setCredential(std::optional<std::string> username,
                                   std::optional<platform::Secret> password) {
    username_ = std::move(username);
    ran_password_ = std::move(password);
}

void VPN_connection::setRandomMgmPassword(platform::Secret password) {
    ran_mgm_password_ = std::move(password);
}

void VPN_connection::setTunnelProcess(std::shared_ptr<platform::RunningChild> process,
                                      std::shared_ptr<TunnelOutputRecord> output) {
    tunnelProcess_ = std::move(process);
    output_ = std::move(output);
    if (tunnelProcess_) {
        tunnelProcess_->onExit([weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock()) {
                self->tunnelProcessExited();
            }
        });
    }
}

void VPN_connection::addObserver(std::weak_ptr<ConnectionObserver> observer) {
    observers_.push_back(std::move(observer));
}

// An observer may let go of this connection within its call; the copy keeps the list whole.
void VPN_connection::tellObservers(const std::function<void(ConnectionObserver&)>& call) {
    const auto self = shared_from_this();
    const auto observers = observers_;
    for (const auto& weakObserver : observers) {
        if (const auto observer = weakObserver.lock()) {
            call(*observer);
        }
    }
}

void VPN_connection::setState(StateWord word) {
    if (word != lastState_ || !stateChangedAt_) {
        stateChangedAt_ = platform::secondsSinceEpoch();
    }
    lastState_ = word;
}

void VPN_connection::connect(bool wantTunnelUp) {
    if (wantTunnelUp) {
        requestedState_ = StateWord::connected;
    }
    authFailed_ = false;
    areDisconnecting_ = false;
    endRequested_ = false;
    disconnectPending_ = false;
    initialHookupTry_ = false;
    tryingToHookup_ = true;
    isHookedup_ = false;
    stateReported_ = false;
    managementConnectionMade_ = false;
    currentStateReason_.clear();
    history_ = {};
    disconnectFromManagmentSocket();
    setState(StateWord::sleep);
}

void VPN_connection::awaitManagementConnection(std::shared_ptr<platform::ManagementListener> listener) {
    listener_ = std::move(listener);
    listener_->acceptFrom(tunnelProcess_->processId(),
                          [weakSelf = weak_from_this()](std::shared_ptr<platform::ManagementSocket> socket) {
                              if (const auto self = weakSelf.lock()) {
                                  self->listener_.reset();
                                  self->log_.write("management connection accepted");
                                  self->attachManagementSocket(std::move(socket));
                              }
                          });
}

void VPN_connection::attachManagementSocket(std::shared_ptr<platform::ManagementSocket> socket) {
    setManagementSocket(std::move(socket));
    if (managementSocket_) {
        managementSocket_->start();
    }
}

// The socket let go of keeps its receiver; once nobody holds it, it closes itself and
// lets go of the receiver too.
void VPN_connection::setManagementSocket(std::shared_ptr<platform::ManagementSocket> socket) {
    managementSocket_ = std::move(socket);
    if (managementSocket_) {
        managementSocket_->setReceiver(shared_from_this());
    }
}

void VPN_connection::dropManagementSocket() {
    if (const auto socket = managementSocket_) {
        socket->close();
        socket->setReceiver(nullptr);
        setManagementSocket(nullptr);
    }
}

void VPN_connection::disconnectFromManagmentSocket() {
    writeToManagement("exit\r\n", ascii);
    dropManagementSocket();
}

void VPN_connection::writeToManagement(std::string_view text, platform::TextEncoding encoding) {
    if (const auto socket = managementSocket_) {
        socket->writeText(text, encoding);
    }
}

void VPN_connection::disconnectAndWait(bool wait, bool userKnows, std::function<void()> held) {
    const bool signalled = startDisconnect(userKnows);
    const bool holdsCaller = wait && signalled;
    if (!held) {
        return;
    }
    if (!holdsCaller) {
        held();
        return;
    }
    // Whichever comes first, the process's end or the end of the hold, answers; the other
    // then finds nothing to do.
    auto once = std::make_shared<std::function<void()>>(std::move(held));
    auto hold = std::make_shared<std::shared_ptr<platform::Timer>>();
    const auto release = [once, hold] {
        if (const auto timer = std::exchange(*hold, nullptr)) {
            timer->invalidate();
        }
        if (auto call = std::exchange(*once, nullptr)) {
            call();
        }
    };
    *hold = platform::Timer::scheduleOnce(settings_.disconnectHold, {},
                                          [release](platform::Timer&) { release(); });
    if (tunnelProcess_) {
        tunnelProcess_->onExit(release);
    }
}

// Asks for the tunnel's end; true when "signal SIGTERM" went out on a standing management
// connection, which is what a caller that waits is held for.
bool VPN_connection::startDisconnect(bool userKnows) {
    if (!hasTunnelToEnd()) {
        return false;
    }
    {
        std::unique_lock lock(disconnectMutex);
        if (areDisconnecting_) {
            lock.unlock();
            log_.write("disconnect: while disconnecting");
            return false;
        }
        if (userKnows) {
            requestedState_ = StateWord::exiting;
        }
        areDisconnecting_ = true;
    }
    endRequested_ = true;
    dns_->tunnelEnded();
    bool signalled = false;
    if (managementSocket_ && !isDisconnected() && !managementSocket_->isConnected()) {
        log_.write("disconnect: held until the management connection is made");
        disconnectPending_ = true;
    } else if (!managementSocket_ || isDisconnected()) {
        signalTunnelProcess();
    } else {
        log_.write("Disconnecting via management interface");
        writeToManagement("signal SIGTERM\r\n", ascii);
        // A write that failed has dropped the socket within it: then nobody is held.
        signalled = managementSocket_ != nullptr;
    }
    // The run loop serves OpenVPN all along, so the grace is counted from the request.
    if (tunnelProcess_) {
        tunnelProcess_->killIfStillRunningAfter(settings_.tunnelEndGrace);
    }
    return signalled;
}

// Without a process to follow, a connection that has not seen "EXITING" may still have one.
bool VPN_connection::hasTunnelToEnd() const {
    return tunnelProcess_ ? tunnelProcess_->isRunning() : !isDisconnected();
}

bool VPN_connection::tunnelProcessRunning() const {
    return tunnelProcess_ && tunnelProcess_->isRunning();
}

bool VPN_connection::tunnelHasEnded() const {
    return isDisconnected() || (tunnelProcess_ && !tunnelProcess_->isRunning());
}

// When the management interface cannot take the request, the process gets the signal itself.
void VPN_connection::signalTunnelProcess() {
    if (tunnelProcessRunning()) {
        platform::logf(log_, "Disconnecting by signalling the tunnel process {}",
                       tunnelProcess_->processId());
        tunnelProcess_->sendSignal(SIGTERM);
    }
}

namespace {

// The last state as a reason tells it: OpenVPN's word, or that it reported none.
std::string lastStateText(bool reported, std::string_view word) {
    return reported ? fmt::format("last state {}", word) : std::string("before OpenVPN reported any state");
}

}  // namespace

std::string VPN_connection::failureReason() const {
    if (!fatalMessage_.empty()) {
        return fmt::format("OpenVPN reported a fatal error: {}", fatalMessage_);
    }
    if (authFailed_) {
        return "the server refused the user name or password (auth-failure)";
    }
    if (tunnelProcess_ && !tunnelProcess_->isRunning() && !isDisconnected()) {
        const std::string said = output_ && output_->lastErrorLine()
                                     ? fmt::format(": {}", *output_->lastErrorLine())
                                     : std::string();
        return fmt::format("the tunnel program {}{} ({})", tunnelProcess_->exitDescription(), said,
                           lastStateText(stateReported_, state()));
    }
    if (!lastStateReason_.empty()) {
        return fmt::format("OpenVPN reported {} (last state {})", lastStateReason_, state());
    }
    if (!isHookedup_ && !isDisconnected()) {
        return managementConnectionMade_ ? "OpenVPN made its management connection but said nothing on it"
                                         : "OpenVPN never made its management connection";
    }
    if (isDisconnected()) {
        return "OpenVPN ended the tunnel";
    }
    return fmt::format("the tunnel did not come up in time ({})", lastStateText(stateReported_, state()));
}

std::optional<std::string> VPN_connection::reconnectReason() const {
    if (lastState_ != StateWord::reconnecting) {
        return std::nullopt;
    }
    return currentStateReason_.empty() ? std::string("no reason given") : currentStateReason_;
}

bool VPN_connection::endedOnItsOwn() const {
    return !endRequested_ && tunnelHasEnded();
}

std::string VPN_connection::endReason() const {
    return recordedFailure_ ? *recordedFailure_ : failureReason();
}

std::string VPN_connection::noteAttemptFailed() {
    recordedFailure_ = failureReason();
    return *recordedFailure_;
}

void VPN_connection::tunnelProcessExited() {
    platform::logf(log_, "tunnel process {} {}", tunnelProcess_->processId(),
                   tunnelProcess_->exitDescription());
    dns_->tunnelEnded();
    areDisconnecting_ = false;
    disconnectPending_ = false;
    if (const auto listener = std::exchange(listener_, nullptr)) {
        listener->close();
    }
    if (!output_) {
        tellProcessExited();
        return;
    }
    // What the program said last is read before its end is told, though not waited for long:
    // a descendant could hold its output open.
    auto told = std::make_shared<bool>(false);
    const auto tell = [weakSelf = weak_from_this(), told] {
        if (const auto self = weakSelf.lock(); self && !std::exchange(*told, true)) {
            self->tellProcessExited();
        }
    };
    output_->onEnded(tell);
    if (!*told) {
        platform::Timer::scheduleOnce(settings_.afterFailureDelay, {}, [tell](platform::Timer&) { tell(); });
    }
}

void VPN_connection::tellProcessExited() {
    processEndTold_ = true;
    if (endedOnItsOwn() && !recordedFailure_) {
        platform::logf(log_, "the tunnel ended on its own: {}", noteAttemptFailed());
    }
    tellObservers([](ConnectionObserver& observer) { observer.processExited(); });
}

void VPN_connection::hasDisconnected() {
    {
        std::lock_guard lock(hasDisconnectedMutex);
        if (lastState_ == StateWord::exiting) {
            return;
        }
        setState(StateWord::exiting);
    }
    dns_->tunnelEnded();
    disconnectFromManagmentSocket();
    portNumber_ = 0;
    pid_ = 0;
    areDisconnecting_ = false;
    disconnectPending_ = false;
    isHookedup_ = false;
    tryingToHookup_ = false;
}

void VPN_connection::managementSocketConnected(platform::ManagementSocket& socket) {
    log_.write("being notify in vpn_connect");
    if (&socket != managementSocket_.get()) {
        return;
    }
    if (!acceptsPeerOf(socket)) {
        managementConnectionLost();
        return;
    }
    managementConnectionMade_ = true;
    if (disconnectPending_) {
        sendPendingDisconnect();
        return;
    }
    try {
        log_.write("send pid state ... vpn_connect");
        sendManagementPassword();
        writeToManagement("pid\r\n", ascii);
        writeToManagement("state on\r\n", ascii);
        writeToManagement("state\r\n", ascii);
    } catch (const std::exception& error) {
        platform::logf(log_, "Exception caught while writing to socket: {}\n", error.what());
    }
}

// A tunnel asked to end before the interface answered is never released from its hold:
// the password, then the state reports (to see "EXITING"), then the signal.
void VPN_connection::sendPendingDisconnect() {
    disconnectPending_ = false;
    log_.write("Disconnecting via management interface");
    sendManagementPasswordLine();
    writeToManagement("state on\r\n", ascii);
    writeToManagement("signal SIGTERM\r\n", ascii);
}

// A disconnect waiting for the connection goes to the process itself.
void VPN_connection::managementConnectionLost() {
    if (std::exchange(disconnectPending_, false)) {
        signalTunnelProcess();
    }
}

// Whoever listens at the management port gets the management password and, once it
// asks, the user's credentials: only a peer running as this service's own user may.
bool VPN_connection::acceptsPeerOf(platform::ManagementSocket& socket) {
    const std::vector<std::uint32_t> owners = socket.peerUserIds();
    const auto stranger = std::find_if(owners.begin(), owners.end(), [](std::uint32_t owner) {
        return owner != platform::effectiveUserId();
    });
    if (!owners.empty() && stranger == owners.end()) {
        return true;
    }
    platform::logf(log_, "management peer refused: user id {}",
                   owners.empty() ? "unknown" : std::to_string(*stranger));
    dropManagementSocket();
    return false;
}

void VPN_connection::managementSocketDisconnected(platform::ManagementSocket& socket) {
    if (&socket == managementSocket_.get()) {
        setManagementSocket(nullptr);
        managementConnectionLost();
        tellObservers([](ConnectionObserver& observer) { observer.connectionLost(); });
    }
}

}  // namespace management
