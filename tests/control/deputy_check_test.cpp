// Which control-port clients are closed unheard as would-be deputies, and what finding out costs.
#include "control/deputy_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "management/vpn_connection.h"
#include "platform/settings.h"

namespace {

using control::DeputyVerdict;
using Kind = DeputyVerdict::Kind;
using platform::DiagSocket;

// Runs a table of clients through control::judgeClient and checks both the verdict and how often
// the tunnel was searched. The search is handed in as a callback, so the test's lambda can count
// the calls and answer with the row's holder. A match with the service's own non-root user settles
// the verdict without a search, and so does the absence of a tunnel. While a tunnel runs, a socket
// that cannot be identified is judged without a search too, and the remaining rows cost one. The
// second test checks the step before that: no running process, no ids to search.
constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kServiceUser = 998;
constexpr std::uint32_t kOtherUser = 1000;
// Must not be 0, because the row with inode 0 stands for a socket that its process has closed.
constexpr std::uint64_t kInode = 4242;
constexpr std::int32_t kTunnel = 321;

// A client of the service's own user gives ownUser for user 998 but not for root: with a root
// service the user alone decides nothing, and the holder of the socket does.
TEST(DeputyCheckTest, JudgesEachClientAndLooksAtTheTunnelOnlyWhenItMustDecide) {
    const struct {
        const char* what;
        std::optional<DiagSocket> peer;
        std::uint32_t serviceUser;
        bool tunnelRuns;
        std::optional<std::int32_t> holder;  // what the search through the tunnel finds
        DeputyVerdict verdict;
        int searches;
    } cases[] = {
        {"root's client, no tunnel", DiagSocket{kRoot, kInode}, kRoot, false, std::nullopt, {}, 0},
        {"another user's client, no tunnel",
         DiagSocket{kOtherUser, kInode},
         kServiceUser,
         false,
         std::nullopt,
         {},
         0},
        {"a client of unknown user, no tunnel", std::nullopt, kRoot, false, std::nullopt, {}, 0},
        {"root's client while a tunnel runs", DiagSocket{kRoot, kInode}, kRoot, true, std::nullopt, {}, 1},
        {"another user's client while a tunnel runs",
         DiagSocket{kOtherUser, kInode},
         kServiceUser,
         true,
         std::nullopt,
         {},
         1},
        {"the tunnel of a root service",
         DiagSocket{kRoot, kInode},
         kRoot,
         true,
         kTunnel,
         {Kind::ownTunnel, 0, kTunnel},
         1},
        {"the tunnel after it switched to another user",
         DiagSocket{kOtherUser, kInode},
         kRoot,
         true,
         kTunnel,
         {Kind::ownTunnel, 0, kTunnel},
         1},
        {"the service's own user, no tunnel",
         DiagSocket{kServiceUser, kInode},
         kServiceUser,
         false,
         std::nullopt,
         {Kind::ownUser, kServiceUser, 0},
         0},
        {"the tunnel of a service running as its own user",
         DiagSocket{kServiceUser, kInode},
         kServiceUser,
         true,
         kTunnel,
         {Kind::ownUser, kServiceUser, 0},
         0},
        {"root when the service runs as another user",
         DiagSocket{kRoot, kInode},
         kServiceUser,
         false,
         std::nullopt,
         {},
         0},
        {"unknown socket while a tunnel runs",
         std::nullopt,
         kRoot,
         true,
         kTunnel,
         {Kind::unidentified, 0, 0},
         0},
        {"a socket its process has closed, while a tunnel runs",
         DiagSocket{kRoot, 0},
         kRoot,
         true,
         kTunnel,
         {Kind::unidentified, 0, 0},
         0},
    };
    for (const auto& c : cases) {
        int searches = 0;
        const DeputyVerdict verdict =
            control::judgeClient(c.peer, c.serviceUser, c.tunnelRuns, [&](std::uint64_t inode) {
                ++searches;
                // The rows with no peer or inode 0 expect no search, so kInode is the one value
                // that may arrive here.
                EXPECT_EQ(inode, kInode) << c.what;
                return c.holder;
            });
        // Compares the whole verdict. For the tunnel that switched to user 1000 it is {ownTunnel,
        // 0, 321}, so the client's user is not reported there.
        EXPECT_EQ(verdict, c.verdict) << c.what;
        // A needless search would not show in the verdict, so the count is checked as well.
        EXPECT_EQ(searches, c.searches) << c.what;
    }
}

// A DISCONNECT or STATUS while no tunnel runs reads no process's descriptors.
TEST(DeputyCheckTest, WithoutARunningTunnelNoProcessIsLookedAt) {
    // Null entries must be passed over, not dereferenced.
    EXPECT_TRUE(control::runningTunnelProcessIds({nullptr, nullptr}).empty());
    const platform::Settings settings;
    const auto launchedNothing = std::make_shared<management::VPN_connection>(settings);
    EXPECT_TRUE(control::runningTunnelProcessIds({launchedNothing->tunnelProcess().get()}).empty());
}

}  // namespace
