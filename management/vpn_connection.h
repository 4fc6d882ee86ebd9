// VPN_connection: the client of one launched tunnel's OpenVPN management interface.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "management/state_words.h"
#include "management/tunnel_dns.h"
#include "platform/log.h"
#include "platform/management_socket.h"
#include "platform/secret.h"

namespace platform {
class ManagementListener;
class RunningChild;
struct Settings;
}  // namespace platform

namespace management {

struct StateReport;
class TunnelOutputRecord;

// What is told of a tunnel's management connection as it happens, for whoever follows the
// tunnel (the CONNECT waiting for its answer, the DNS set-up, ...). Every call comes from the
// main run loop, after the connection has taken the event in.
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    // OpenVPN reported a state it is in, with the reason it gave (empty when none).
    virtual void stateReported(StateWord /*state*/, std::string_view /*reason*/) {}
    // OpenVPN refused the user name or password.
    virtual void passwordFailed() {}
    // OpenVPN announced an abnormal end.
    virtual void fatal(std::string_view /*message*/) {}
    // The management connection went away.
    virtual void connectionLost() {}
    // The tunnel's process has ended and its output has been read.
    virtual void processExited() {}
    // Any notification line (">NAME:parameters"), after the connection has handled it.
    virtual void notification(std::string_view /*name*/, std::string_view /*parameters*/) {}
};

// What a tunnel did after it first came up.
struct TunnelHistory {
    std::optional<std::int64_t> connectedSince;      // seconds since the epoch of the first CONNECTED
    std::int64_t reconnects = 0;                     // CONNECTED reported again after that
    std::optional<std::uint64_t> bytesIn, bytesOut;  // OpenVPN's latest byte count

    bool operator==(const TunnelHistory&) const = default;
};

// Where the tunnel runs, as OpenVPN's last state report gave it; absent what it left empty.
struct TunnelEndpoints {
    std::optional<std::string> tunnelAddress;  // this end's address inside the tunnel
    std::optional<std::string> serverAddress;
    std::optional<std::uint16_t> serverPort;

    bool operator==(const TunnelEndpoints&) const = default;
};

// The client of OpenVPN's management interface, one per launched tunnel. It is handed the
// connection OpenVPN made to the service, sends the opening dialogue, answers prompts and credential
// requests, follows OpenVPN's state reports and process id, and tells OpenVPN to end.
//
// Always owned through a std::shared_ptr: its management socket holds it as the
// receiver of the socket's events, and posted line handling holds it until it has run.
// The object stays alive while it is the receiver of a socket that it holds; the link is
// cut when this object lets go of the socket, or when the socket reports its end.
// The settings it is made with (the waits of a disconnect, the byte-count interval)
// are read where they are used, and must outlive it.
class VPN_connection : public platform::ManagementSocketReceiver,
                       public std::enable_shared_from_this<VPN_connection> {
public:
    // Logs to the given sink.
    explicit VPN_connection(const platform::Settings& settings,
                            platform::LogSink& log = platform::systemLog());
    ~VPN_connection() override;
    VPN_connection(const VPN_connection&) = delete;
    VPN_connection& operator=(const VPN_connection&) = delete;

    // Set-up by the launcher. The passwords are Secrets, overwritten when they go.
    void setCredential(std::optional<std::string> username, std::optional<platform::Secret> password);
    void setRandomMgmPassword(platform::Secret password);
    // The process this connection's tunnel runs in, followed until it exits, and what is kept
    // of its output (its exit is told once that output has ended too, or after a short wait).
    void setTunnelProcess(std::shared_ptr<platform::RunningChild> process,
                          std::shared_ptr<TunnelOutputRecord> output = nullptr);
    void addObserver(std::weak_ptr<ConnectionObserver> observer);

    // Lifecycle. `connect` starts over, without a management connection; the one OpenVPN
    // makes is handed over with `attachManagementSocket`, whose connected event then starts
    // the dialogue.
    void connect(bool wantTunnelUp);
    void attachManagementSocket(std::shared_ptr<platform::ManagementSocket> socket);
    // Waits on the listener for the management connection of the tunnel's process (which
    // must be set), and attaches it when it comes. The listener is closed when the process
    // ends first, and with this object.
    void awaitManagementConnection(std::shared_ptr<platform::ManagementListener> listener);
    // Ends the tunnel: "signal SIGTERM" through the management interface once it is
    // connected (at the connected event when the connection is still being made),
    // otherwise a signal to the tunnel process; a process still there after the grace
    // period is killed. `held`, when given, is called once the disconnect's hold is over:
    // with `wait` and "signal SIGTERM" sent on a standing connection, as soon as the tunnel's
    // process has ended, at the latest when the hold of the settings has passed (while the
    // run loop serves everyone); otherwise at once, within this call. Nothing here holds the
    // run loop.
    void disconnectAndWait(bool wait, bool userKnows, std::function<void()> held = {});
    void hasDisconnected();
    void setManagementSocket(std::shared_ptr<platform::ManagementSocket> socket);
    void disconnectFromManagmentSocket();

    // Events of the management socket.
    void managementSocketConnected(platform::ManagementSocket& socket) override;
    void managementSocketDisconnected(platform::ManagementSocket& socket) override;
    void managementDataAvailable(platform::ManagementSocket& socket, std::uint32_t bufferLength) override;

    // Handling of the lines OpenVPN sends.
    void processLine(const std::string& line);
    void setPIDFromLine(const std::string& line);
    void setStateFromLine(const std::string& line);
    void processState(StateWord state, const std::string& dated);
    void provideCredentials(const std::string& parameters, const std::string& line);

    // State and accessors.
    void setState(StateWord word);
    std::string state() const { return std::string(stateWordText(lastState_)); }
    bool isConnected() const { return lastState_ == StateWord::connected; }
    bool isDisconnected() const { return lastState_ == StateWord::exiting; }
    // The tunnel's process, when known, and whether it still runs.
    const std::shared_ptr<platform::RunningChild>& tunnelProcess() const { return tunnelProcess_; }
    bool tunnelProcessRunning() const;
    // Whether the tunnel was asked to end since the last connect.
    bool endRequested() const { return endRequested_; }
    // Whether the tunnel is over: OpenVPN reported "EXITING", or its process has gone.
    bool tunnelHasEnded() const;
    // Why the tunnel did not come up, in plain words, from what OpenVPN reported.
    std::string failureReason() const;
    // Whether OpenVPN has reported any state since the last connect.
    bool stateReported() const { return stateReported_; }
    // Whether the tunnel's process has ended and that has been told (its output read).
    bool processEndTold() const { return processEndTold_; }
    // Whether OpenVPN's management connection was made (and its peer accepted) since the last connect.
    bool managementConnectionMade() const { return managementConnectionMade_; }
    // The reason OpenVPN gave with its current RECONNECTING state; none in another state.
    std::optional<std::string> reconnectReason() const;
    // Whether the tunnel ended without anyone asking, and why.
    bool endedOnItsOwn() const;
    std::string endReason() const;
    const TunnelHistory& history() const { return history_; }
    // Records that this attempt has failed, and returns its reason as it is now.
    std::string noteAttemptFailed();
    // The reason recorded when the attempt failed; none while it has not.
    const std::optional<std::string>& recordedFailure() const { return recordedFailure_; }
    // When the state word last changed (seconds since the epoch); none before the first.
    std::optional<std::int64_t> stateChangedAt() const { return stateChangedAt_; }
    const TunnelEndpoints& endpoints() const { return endpoints_; }
    // The DNS the tunnel's server pushed and whether it is applied; none when none was pushed.
    std::optional<TunnelDnsState> dnsState() const { return dns_->state(); }

    // Kept for callers to come: named by the service's design, called by nothing yet.
    // Their definitions are in management/kept/vpn_connection_kept.cpp and each is driven
    // by tests/management/kept_interfaces_test.cpp.
    void reInitialize();
    void tryToHookupToPort(std::uint32_t port, const std::any& withOpenvpnstartArgs);
    void stopTryingToHookup();
    void afterFailure(const std::any& argument);
    void afterFailureHandler(const std::any& argument);
    void credentialsHaveBeenAskedForHandler(const std::any& argument);
    void invalidateConfigurationParse();
    void killProcess();
    std::string requestedState() const { return std::string(stateWordText(requestedState_)); }
    std::string description() const { return "VPN Connection"; }
    std::uint32_t port() const { return portNumber_; }
    void setPort(std::uint32_t port) { portNumber_ = port; }
    std::int32_t pid() const { return pid_; }
    bool authFailed() const { return authFailed_; }
    bool usedModifyNameserver() const { return false; }
    bool tryingToHookup() const { return tryingToHookup_; }
    bool isHookedup() const { return isHookedup_; }
    void setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }

private:
    void writeToManagement(std::string_view text, platform::TextEncoding encoding);
    void sendManagementPassword();
    void sendManagementPasswordLine();
    void sendCredential(std::string_view kind, std::string_view value);
    bool acceptsPeerOf(platform::ManagementSocket& socket);
    void dropManagementSocket();
    void managementConnectionLost();
    bool startDisconnect(bool userKnows);
    void signalTunnelProcess();
    void sendPendingDisconnect();
    void tunnelProcessExited();
    void tellProcessExited();
    void noteByteCount(std::string_view parameters);
    void followState(StateWord state, std::string_view reason);
    void tellObservers(const std::function<void(ConnectionObserver&)>& call);
    bool hasTunnelToEnd() const;
    void noteStateReason(StateWord state, std::string_view detail);
    void noteEndpoints(const StateReport& report);
    void logWithoutSecrets(std::string line) const;

    const platform::Settings& settings_;
    platform::LogSink& log_;
    std::optional<std::string> username_;
    std::optional<platform::Secret> ran_password_;
    std::optional<platform::Secret> ran_mgm_password_;
    std::shared_ptr<void> delegate_;
    StateWord lastState_ = StateWord::exiting;
    StateWord requestedState_ = StateWord::exiting;
    std::shared_ptr<platform::ManagementSocket> managementSocket_;
    std::int32_t pid_ = 0;
    std::uint32_t portNumber_;
    bool authFailed_ = false;
    bool tryingToHookup_ = false;
    bool initialHookupTry_ = true;
    bool isHookedup_ = false;
    bool areDisconnecting_ = false;
    std::shared_ptr<platform::RunningChild> tunnelProcess_;
    bool endRequested_ = false;
    bool disconnectPending_ = false;  // asked for before the management connection was made
    std::string lastStateReason_;     // the last state word that came with OpenVPN's reason, and the reason
    std::string fatalMessage_;        // OpenVPN's last ">FATAL:" message
    std::optional<std::string> recordedFailure_;
    std::optional<std::int64_t> stateChangedAt_;
    TunnelEndpoints endpoints_;
    std::shared_ptr<TunnelDns> dns_;  // fed the ">UPDOWN:" reports; told when the tunnel ends
    bool stateReported_ = false;
    bool processEndTold_ = false;
    bool managementConnectionMade_ = false;
    std::shared_ptr<platform::ManagementListener> listener_;
    std::string currentStateReason_;  // the reason OpenVPN gave with the current state
    TunnelHistory history_;
    std::shared_ptr<TunnelOutputRecord> output_;
    std::vector<std::weak_ptr<ConnectionObserver>> observers_;
};

}  // namespace management
