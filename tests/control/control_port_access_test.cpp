// Who may reach the control port, and where: both loopback addresses, and --allow-group,
// against the real daemon binary.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <cerrno>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/forked_client.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using asio::ip::tcp;
using testsupport::DaemonProcess;

// A daemon whose installation directory does not exist: a CONNECT stops at its first check.
std::vector<std::string> daemonOptions(const testsupport::TempDir& scratch,
                                       std::vector<std::string> more = {}) {
    // The scale shortens the daemon's time limits: the built-in 5 s for a request becomes 0.25 s
    // at 0.05.
    std::vector<std::string> options{"--time-scale", "0.05", "--install-dir", (scratch / "missing").string()};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// A listening socket of this process on address:port; the error when it cannot have one.
std::error_code listenOn(tcp::acceptor& acceptor, const char* address, std::uint16_t port) {
    // A malformed address throws here; failures from the socket calls below come back as the error
    // code. Each step runs only if the one before succeeded, so the first error is the one
    // returned.
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    std::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6()) {
        acceptor.set_option(asio::ip::v6_only(true), error);
    }
    if (!error) {
        // On Linux this lets a bind pass over old connections in TIME_WAIT but not over a
        // listening socket, so EADDRINUSE points to a live listener.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(1, error);
    }
    return error;
}

bool hostHasIpv6Loopback() {
    asio::io_context context;
    tcp::acceptor probe(context);
    // Port 0 lets the kernel pick a free port, so a busy port cannot be mistaken for a missing
    // address. The probe closes on return.
    return !listenOn(probe, "::1", 0);
}

class BothLoopbackAddressesTest : public testing::Test {
protected:
    void SetUp() override {
        if (!hostHasIpv6Loopback()) {
            // A skip in SetUp keeps the test body from running. The daemon has been started by
            // then, since it is a member of the fixture.
            GTEST_SKIP() << "this machine has no IPv6 loopback address";
        }
        ASSERT_TRUE(daemon_.waitUntilListening()) << daemon_.output();
    }

    // Must stay above daemon_, whose initialiser uses its path; the directory is also removed only
    // after the daemon object is gone.
    testsupport::TempDir scratch_;
    DaemonProcess daemon_{daemonOptions(scratch_)};
};

TEST_F(BothLoopbackAddressesTest, BothAnswerAlikeUnderOnePortNumber) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        EXPECT_EQ(testsupport::exchange(daemon_.port(), "DISCONNECT\n", 10s, address), "OK\n"s) << address;
        EXPECT_EQ(testsupport::exchange(daemon_.port(), "HELLO\n", 10s, address), "ERROR,UNKNOWN_COMMAND\n"s)
            << address;
        // The missing installation directory gives CONNECT a fixed reply without OpenVPN being
        // started.
        EXPECT_EQ(testsupport::exchange(daemon_.port(), "CONNECT\n", 10s, address),
                  "ERROR,VPN_DIRECTORY_NOT_EXIST\n"s)
            << address;
    }
}

TEST_F(BothLoopbackAddressesTest, NoOtherListenerCanTakeThePortOnEither) {
    // "::" is the IPv6 wildcard, which overlaps the daemon's ::1 even though the addresses differ.
    for (const char* address : {"127.0.0.1", "::1", "::"}) {
        asio::io_context context;
        tcp::acceptor squatter(context);
        EXPECT_EQ(listenOn(squatter, address, daemon_.port()).value(), EADDRINUSE) << address;
    }
    // The failed attempts must not have disturbed the daemon's own IPv6 listener.
    EXPECT_EQ(testsupport::exchange(daemon_.port(), "DISCONNECT\n", 10s, "::1"), "OK\n"s);
}

TEST(ControlPortIpv6SetupTest, ExitsWithStatusOneWhenThePortIsTakenOnIpv6) {
    if (!hostHasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    }
    asio::io_context context;
    tcp::acceptor holder(context);
    ASSERT_FALSE(listenOn(holder, "::1", 0));
    const std::uint16_t port = holder.local_endpoint().port();
    {
        // The inner scope closes this probe before the daemon starts. Left open, it would hold the
        // IPv4 port, and the daemon's exit would no longer show that the IPv6 address alone is
        // enough to stop it.
        tcp::acceptor ipv4Probe(context);
        if (listenOn(ipv4Probe, "127.0.0.1", port)) {
            GTEST_SKIP() << "port " << port << " is taken on 127.0.0.1 as well";
        }
    }
    DaemonProcess daemon({"--port", std::to_string(port)}, false);
    EXPECT_EQ(daemon.waitForExit(10s), 1);
    // After the start line (the daemon logs to stderr here), the fixed message.
    EXPECT_THAT(daemon.output(), testing::EndsWith("\nCFSocketSetAddress() failed\n"));
}

// In a network namespace of its own whose loopback has IPv6 switched off, the daemon
// serves 127.0.0.1 alone and says so.
TEST(ControlPortIpv6SetupTest, RunsOnIpv4AloneWhereTheHostHasNoIpv6Loopback) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/sbin/ip", X_OK) != 0) {
        GTEST_SKIP() << "needs root, /usr/bin/unshare and /usr/sbin/ip for a network namespace without IPv6";
    }
    // A new network namespace starts with its loopback down, hence the `ip link` step. After `sh
    // -c script`, the next argument is $0 and the rest are $@, so the script ends by running the
    // program it is given. With exec the daemon takes the shell's place and keeps its process id,
    // which the exchange below relies on.
    const std::vector<std::string> withoutIpv6{
        "/usr/bin/unshare", "--net", "/bin/sh", "-c",
        "/usr/sbin/ip link set lo up && echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6 && exec \"$0\" "
        "\"$@\""};
    testsupport::TempDir scratch;
    DaemonProcess daemon(daemonOptions(scratch), true, QUILLWORTD_PATH, withoutIpv6);
    if (!daemon.waitUntilListening()) {
        GTEST_SKIP() << "no network namespace without IPv6 here: " << daemon.output();
    }
    EXPECT_NE(
        daemon.output().find("no IPv6 loopback address ::1 on this host: control port on 127.0.0.1 only"),
        std::string::npos)
        << daemon.output();
    // The namespace has a loopback of its own, so a plain exchange from this process would not
    // reach the daemon.
    EXPECT_EQ(testsupport::exchangeInNetworkOf(daemon.pid(), daemon.port(), "DISCONNECT\n"), "OK\n"s);
}

// Gives an empty string when the user or its group has no entry; AllowGroupTest::SetUp turns that
// into a skip.
std::string primaryGroupName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    const group* primary = entry != nullptr ? ::getgrgid(entry->pw_gid) : nullptr;
    return primary != nullptr ? primary->gr_name : "";
}

struct AllowGroupCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string group;  // what --allow-group is given
    bool otherUserServed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const AllowGroupCase& c, std::ostream* out) {
    *out << c.name;
}

class AllowGroupTest : public testing::TestWithParam<AllowGroupCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a client as another user needs root to fork it";
        }
        // The group names are looked up when the cases are generated, before any SetUp, so a
        // missing one can only be skipped here.
        if (GetParam().group.empty()) {
            GTEST_SKIP() << "no group name for this case on this machine";
        }
    }
    testsupport::TempDir scratch_;
};

// Root is always served; the other user (nobody) only as a member of the group.
TEST_P(AllowGroupTest, ServesRootAndMembersAndClosesOnOthersWithoutReply) {
    DaemonProcess daemon(daemonOptions(scratch_, {"--allow-group", GetParam().group}));
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();

    const auto otherReply = testsupport::exchangeAsUser(
        testsupport::kOtherUser, testsupport::kOtherUsersGroup, daemon.port(), "DISCONNECT\n");
    const std::string refusal = "client refused: user " + std::to_string(testsupport::kOtherUser);
    if (GetParam().otherUserServed) {
        EXPECT_EQ(otherReply, "OK\n"s);
        // This check does not wait: the reply has already arrived, so a refusal of this client
        // would have been decided earlier.
        EXPECT_EQ(daemon.output().find(refusal), std::string::npos) << daemon.output();
    } else {
        EXPECT_EQ(otherReply, ""s) << "closed without a reply";
        // The client can see the close before the log line has reached the test, hence the wait.
        EXPECT_TRUE(daemon.waitForOutput(refusal, 5s)) << daemon.output();
    }
    EXPECT_EQ(testsupport::exchange(daemon.port(), "DISCONNECT\n"), "OK\n"s);
    // Without ::1 on the host there is nothing to connect to, and the exchange is expected to give
    // nullopt, not an empty reply.
    EXPECT_EQ(testsupport::exchange(daemon.port(), "DISCONNECT\n", 10s, "::1"),
              hostHasIpv6Loopback() ? std::optional("OK\n"s) : std::nullopt);
}

// The outsider case names root's primary group, which the other user is expected not to be in.
// With the unknown group the daemon must still start and serve root, while the other user is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Groups, AllowGroupTest,
    testing::Values(AllowGroupCase{"outsider", primaryGroupName(0), false},
                    AllowGroupCase{"member", primaryGroupName(testsupport::kOtherUser), true},
                    AllowGroupCase{"unknown_group", "no-such-group-quillwort", false}),
    [](const testing::TestParamInfo<AllowGroupCase>& param) { return std::string(param.param.name); });

}  // namespace
