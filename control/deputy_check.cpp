// Closes unheard the control-port clients the service would otherwise act for as a deputy.
#include "control/deputy_check.h"

#include <cerrno>
#include <set>

#include "management/vpn_connection.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/running_child.h"
#include "platform/socket_owner.h"
#include "platform/socket_peer.h"

namespace control {

namespace {

// OpenVPN is one process; this only bounds the walk through what a tunnel may have started.
constexpr std::size_t kMostTunnelProcesses = 64;

// Whether this process of the tunnel holds the socket; a table that cannot be read is logged.
bool tunnelProcessHolds(std::int32_t processId, std::uint64_t inode) {
    // ENOENT stays out of the log. Any other error is logged, but it does not end the walk over
    // the tunnel's processes: the answer is still whatever the search found.
    const platform::SocketSearch search = platform::findSocketInProcess(processId, inode);
    if (search.error != 0 && search.error != ENOENT) {
        platform::logf("cannot tell whether a control-port client is the tunnel's process {}: {}", processId,
                       platform::errorText(search.error));
    }
    return search.found;
}

// The process among the tunnel's processes and their descendants that holds the socket.
std::optional<std::int32_t> tunnelProcessHolding(std::span<const std::int32_t> tunnelProcessIds,
                                                 std::uint64_t inode) {
    // A stack of processes still to look at, starting with the tunnel's own. Each one that does
    // not hold the socket adds its children, so the walk goes down through all generations until
    // the stack is empty or the bound is reached.
    std::vector<std::int32_t> toVisit(tunnelProcessIds.begin(), tunnelProcessIds.end());
    std::set<std::int32_t> visited;
    while (!toVisit.empty() && visited.size() < kMostTunnelProcesses) {
        const std::int32_t processId = toVisit.back();
        toVisit.pop_back();
        // A process can be both in the given list and a child of another. With 10 and 12 given and
        // 12 a child of 10, 12 is looked at first, then pushed again by 10 and skipped here. This
        // also keeps the walk from going round in circles.
        if (!visited.insert(processId).second) {
            continue;
        }
        if (tunnelProcessHolds(processId, inode)) {
            return processId;
        }
        const auto children = platform::childProcessIds(processId);
        toVisit.insert(toVisit.end(), children.begin(), children.end());
    }
    return std::nullopt;
}

void logRefusal(const DeputyVerdict& verdict) {
    switch (verdict.kind) {
        case DeputyVerdict::Kind::ownTunnel:
            platform::logf(
                "client refused without a reply: it is the service's own tunnel (process {}), "
                "which may not make requests",
                verdict.processId);
            return;
        case DeputyVerdict::Kind::ownUser:
            platform::logf(
                "client refused without a reply: it runs as the service's own user (uid {}), "
                "which may not make requests",
                verdict.userId);
            return;
        case DeputyVerdict::Kind::unidentified:
            platform::log(
                "client refused without a reply: a tunnel runs and the client's socket is not known, "
                "so it could be the tunnel's");
            return;
        case DeputyVerdict::Kind::serve:
            return;
    }
}

}  // namespace

// The order of the tests matters: the user rule holds whether or not a tunnel runs, while the
// socket rules need a running tunnel. The search through processes comes last, and only for a
// known inode.
DeputyVerdict judgeClient(const std::optional<platform::DiagSocket>& peer, std::uint32_t serviceUserId,
                          bool tunnelRuns, const TunnelHolderSearch& findHolder) {
    using Kind = DeputyVerdict::Kind;
    // Root is exempt from this rule. A service running as uid 500 refuses a peer with uid 500, but
    // one running as uid 0 lets a root client go on to the tunnel tests.
    if (peer && serviceUserId != 0 && peer->userId == serviceUserId) {
        return {Kind::ownUser, peer->userId, 0};
    }
    if (!tunnelRuns) {
        return {};
    }
    // Inode 0 is treated like an unknown peer, as it gives nothing to search for.
    if (!peer || peer->inode == 0) {
        return {Kind::unidentified, 0, 0};
    }
    if (const auto holder = findHolder(peer->inode)) {
        return {Kind::ownTunnel, 0, *holder};
    }
    return {};
}

// Null entries and ended children are left out, so a caller may pass processes that were never
// started. An empty result tells refuseDeputy that no tunnel runs.
std::vector<std::int32_t> runningTunnelProcessIds(
    std::initializer_list<const platform::RunningChild*> tunnelProcesses) {
    std::vector<std::int32_t> running;
    for (const platform::RunningChild* process : tunnelProcesses) {
        if (process != nullptr && process->isRunning()) {
            running.push_back(process->processId());
        }
    }
    return running;
}

// Gives judgeClient the real user id and process search, then logs the verdict. True means the
// client must not be served. The lambda only views the caller's ids, which is enough because it is
// used within this call alone.
bool refuseDeputy(const std::optional<platform::DiagSocket>& peer,
                  std::span<const std::int32_t> tunnelProcessIds) {
    const DeputyVerdict verdict = judgeClient(
        peer, platform::effectiveUserId(), !tunnelProcessIds.empty(),
        [tunnelProcessIds](std::uint64_t inode) { return tunnelProcessHolding(tunnelProcessIds, inode); });
    logRefusal(verdict);
    return verdict.kind != DeputyVerdict::Kind::serve;
}

}  // namespace control
