// The one owner of the tunnel: its lifecycle from a CONNECT's launch to the process's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/client_connection.h"
#include "control/connection_watch.h"
#include "control/detail_report.h"
#include "control/request_parser.h"
#include "platform/runtime_directory.h"
#include "platform/settings.h"
#include "tunnel/preflight_checks.h"

namespace management {
class TunnelOutputRecord;
class VPN_connection;
}  // namespace management
namespace platform {
class ManagementListener;
class RunningChild;
}  // namespace platform

namespace control {

struct PendingLaunch;

// The service's tunnel, held in one place. Its states, told by which of the launch, the
// connection and the recorded tunnel it holds:
//   none       no tunnel, or the last one's connection after its process has gone;
//   launching  a CONNECT's old-instance check and launch, until its management connection;
//   driven     the latest launch's management connection (with the CONNECT's pending answer
//              until "OK" or the failure reply);
//   found      a tunnel an earlier run of the service launched and recorded, still running;
//   ending     asked to end, until its process has gone.
// Every change of state happens here; the request branches only ask and tell. Everything
// runs on the main run loop.
class TunnelOwner {
public:
    TunnelOwner(const platform::Settings& settings, const platform::RuntimeDirectory& runtimeDirectory);
    ~TunnelOwner();
    TunnelOwner(const TunnelOwner&) = delete;
    TunnelOwner& operator=(const TunnelOwner&) = delete;

    bool stopping() const { return stopping_; }

    // Follows again the tunnel an earlier run recorded in the runtime directory, when it runs.
    void adoptRecordedTunnel();

    // A CONNECT that passed its refusals: it replaces one still waiting for its answer, and
    // launches once the installation is sound and the old tunnel has gone. `keep` is handed
    // the values the launch uses, just before it starts.
    void connect(const ClientConnection& client, RequestFields requestFields, RequestFields remembered,
                 std::function<void(const RequestFields&)> keep);
    // Ends the tunnel, then answers the client "OK".
    void disconnect(const ClientConnection& client);
    // The last state word for STATUS; none when there was never a tunnel.
    std::optional<std::string> status() const;
    // What DETAIL tells this user: where and how the tunnel runs only for root and the user
    // whose CONNECT launched it.
    DetailReport detail(std::optional<std::uint32_t> user) const;
    // The service stops: a CONNECT still waiting gets the failure reply, the tunnel ends, and
    // `done` is called once its process has gone (at once when there is none).
    void stop(std::function<void()> done);
    // The tunnel's processes that still run.
    std::vector<std::int32_t> tunnelProcessIds() const;

private:
    std::shared_ptr<platform::RunningChild> ourTunnel() const;
    bool isInProgress(const std::shared_ptr<PendingLaunch>& launch) const;
    void endPendingConnect();
    void afterOldInstanceCheck(const std::shared_ptr<PendingLaunch>& launch,
                               tunnel::PreflightOutcome outcome);
    void onLaunched(const std::shared_ptr<PendingLaunch>& launch,
                    std::shared_ptr<platform::ManagementListener> listener,
                    std::shared_ptr<management::TunnelOutputRecord> output);
    DetailReport fullDetail() const;

    const platform::Settings& settings_;
    const platform::RuntimeDirectory& runtimeDirectory_;      // where the tunnel is recorded
    std::shared_ptr<management::VPN_connection> connection_;  // the latest launch's; none before
    std::shared_ptr<platform::RunningChild> recordedTunnel_;  // an earlier run's, until a launch
    std::shared_ptr<PendingLaunch> launch_;    // the CONNECT whose tunnel is being launched, if any
    ConnectionWatch watch_;                    // then its pending answer
    std::optional<std::uint32_t> launchedBy_;  // the user whose CONNECT launched the tunnel
    // Why the latest CONNECT could not use the installation, and whose it was; none once a
    // launch has begun.
    struct InstallationRefusal {
        std::string reason;
        std::optional<std::uint32_t> user;
    };
    std::optional<InstallationRefusal> installationRefusal_;
    bool stopping_ = false;
};

}  // namespace control
