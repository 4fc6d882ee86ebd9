// The service: the one owner of the control port and of what the requests leave behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/client_connection.h"
#include "control/control_port.h"
#include "control/replies.h"
#include "control/request_memory.h"
#include "control/tunnel_owner.h"
#include "control/unread_request_log.h"
#include "platform/client_socket.h"
#include "platform/runtime_directory.h"
#include "platform/service_manager_notifier.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"

namespace control {

class RequestFramer;
struct Request;

// The service, made in `main` from the settings and the held runtime directory, which must
// outlive it. It owns the control port (both loopback addresses), each local user's
// remembered CONNECT fields, the owner of the tunnel (which the request branches ask and
// tell), and the stop. Everything runs on the main run loop's
// one thread, and nothing on it sleeps: the pauses of a CONNECT and of a DISCONNECT are
// timers, and replies are written in the background. Each client's request line is gathered
// on the run loop while other clients are served; a complete request is taken on at once, in
// the order in which requests became complete, whatever phase an earlier request is in. A
// CONNECT takes over from an earlier one (in whichever phase) once it has passed its refusals.
class Service {
public:
    Service(const platform::Settings& settings, const platform::RuntimeDirectory& runtimeDirectory);
    // What the requests left behind goes before the run loop it was made on.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Follows again the tunnel that an earlier run of the service launched and recorded in
    // the runtime directory, when it still runs.
    void adoptRecordedTunnel();
    // Binds the control port on both loopback addresses and starts accepting clients, who
    // are served while the main run loop runs; false when the port cannot be held.
    bool listen();
    // Tells the service manager that the service is ready, then runs the main run loop until
    // a stop signal (SIGTERM, SIGINT, SIGHUP) has stopped the service and its tunnel has gone.
    void run();
    // Stops the service (telling the service manager so): no further clients, a CONNECT still
    // in progress answered with the failure reply, the tunnel ended (then killed after the
    // grace period). The main run loop ends once the tunnel process has gone, or at once when
    // there is none.
    void stop(const std::string& reason);

    std::uint16_t port() const { return listener_.port(); }

private:
    // request_dispatch.cpp: an accepted control-port connection; finds out, where that
    // matters, whether it is the service's own tunnel or user and whether its user may use the
    // port, then gathers its request.
    void acceptCallback(std::shared_ptr<platform::ClientSocket> socket);
    bool refusesAsDeputy(platform::ClientSocket& socket);
    void onRequestRead(const ClientConnection& client, const RequestFramer& framer, platform::ReadEnd end);
    void dispatch(const ClientConnection& client, Request request);
    void handleUnrecognisedRequest(const ClientConnection& client);

    // connect_branch.cpp
    void handleConnectRequest(const ClientConnection& client, RequestFields requestFields);

    // disconnect_branch.cpp
    void handleDisconnectRequest(const ClientConnection& client);

    // status_branch.cpp
    void handleStatusRequest(const ClientConnection& client);

    // detail_branch.cpp
    void handleDetailRequest(const ClientConnection& client);

    // Sends a notice ("READY=1") to the service manager, logging when it cannot.
    void tellServiceManager(std::string_view state) const;

    const platform::Settings& settings_;
    ControlPort listener_;
    RequestMemory memory_;
    UnreadRequestLog unreadRequestLog_;  // what unreadable requests write, within each user's budget
    TunnelOwner tunnel_;
    // Taken from the environment with the service, before any child is started.
    const platform::ServiceManagerNotifier serviceManager_;
    // Handled from the service's making on, before the port opens: a stop signal that comes
    // before the run loop runs is served as soon as it does.
    const platform::StopSignals stopSignals_;
};

}  // namespace control
