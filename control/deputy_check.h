// Clients the service must never act for: its own tunnel process, and its own user.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "platform/socket_diag.h"

namespace platform {
class RunningChild;
}

namespace control {

// Why a control-port client is closed unheard, or `serve`.
struct DeputyVerdict {
    enum class Kind {
        serve,
        ownTunnel,     // a process of the service's tunnel holds the client's socket
        ownUser,       // the client runs as the user the service runs as, and that is not root
        unidentified,  // a tunnel runs and the client's socket could not be found out
    };
    Kind kind = Kind::serve;
    std::uint32_t userId = 0;    // for ownUser
    std::int32_t processId = 0;  // for ownTunnel: the process holding the socket

    bool operator==(const DeputyVerdict&) const = default;
};

// Finds the process of the running tunnel that holds the socket with this inode, or none.
using TunnelHolderSearch = std::function<std::optional<std::int32_t>(std::uint64_t inode)>;

// The verdict on a client whose far end is `peer` (none when it could not be found out), for a
// service running as `serviceUserId`. Whether a tunnel holds the socket is asked of
// `findHolder` only when `tunnelRuns` and the client's user alone does not decide, so a client
// served while no tunnel runs costs no look at any process.
DeputyVerdict judgeClient(const std::optional<platform::DiagSocket>& peer, std::uint32_t serviceUserId,
                          bool tunnelRuns, const TunnelHolderSearch& findHolder);

// The processes whose sockets are the service's own tunnel's: of those given (the driven
// tunnel's and the one being launched, where there are), the ones that still run. Empty when
// no tunnel runs.
std::vector<std::int32_t> runningTunnelProcessIds(
    std::initializer_list<const platform::RunningChild*> tunnelProcesses);

// Whether the client at `peer` must be closed without a reply because it is the service's
// own tunnel (one of `tunnelProcessIds`, or a descendant of one), or runs as the service's own
// user when that user is not root. Logs one line saying which when it must.
//
// A process's descriptor table can be read only by a process allowed to examine it; under
// Landlock, only from the reader's own confinement. A service started anew after a crash
// cannot read that of a tunnel its earlier run launched: its connections are then not known
// as the tunnel's (logged), and only the own-user rule, which holds for a service that runs
// as its own user, keeps them out.
bool refuseDeputy(const std::optional<platform::DiagSocket>& peer,
                  std::span<const std::int32_t> tunnelProcessIds);

}  // namespace control
