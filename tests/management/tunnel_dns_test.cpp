// The DNS of one tunnel: applied at the end of an UP report, taken back once, reported for DETAIL.
#include "management/tunnel_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "support/captured_log.h"
#include "support/run_loop_wait.h"

namespace {

using management::TunnelDns;
using management::TunnelDnsState;
using platform::LinkDnsOutcome;

// Records every request and lets the test answer it, as the resolver would, on the loop.
class RecordingLinkDns final : public platform::LinkDnsClient {
public:
    struct Request {
        std::string kind;  // "apply" or "revert"
        int interfaceIndex;
        platform::LinkDnsSettings settings;
        Done done;
    };

    void apply(int interfaceIndex, const platform::LinkDnsSettings& settings, Done done) override {
        requests.push_back({"apply", interfaceIndex, settings, std::move(done)});
    }
    void revert(int interfaceIndex, Done done) override {
        requests.push_back({"revert", interfaceIndex, {}, std::move(done)});
    }

    void answer(std::size_t request, LinkDnsOutcome outcome) {
        platform::postToMainRunLoop([done = requests.at(request).done, outcome] {
            if (done) {
                done(outcome);
            }
        });
        testsupport::drainRunLoop();
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> kinds;
        for (const auto& request : requests) {
            kinds.push_back(request.kind);
        }
        return kinds;
    }

    std::vector<Request> requests;
};

// The ">UPDOWN:" parameters of a report of that kind ("UP", "DOWN") with these entries.
std::vector<std::string> report(const char* kind, const std::vector<std::string>& entries) {
    std::vector<std::string> lines{kind};
    for (const auto& entry : entries) {
        lines.push_back("ENV," + entry);
    }
    lines.push_back("ENV,END");
    return lines;
}

// The loopback device exists everywhere, also in a test's own network namespace.
const std::vector<std::string> kSplitTunnel = {"dev=lo",
                                               "redirect_gateway=0",
                                               "foreign_option_1=dhcp-option DNS 10.8.0.1",
                                               "foreign_option_2=dhcp-option DNS6 fd00::53",
                                               "foreign_option_3=dhcp-option DOMAIN corp.example",
                                               "foreign_option_4=dhcp-option DOMAIN-ROUTE lab.example"};

class TunnelDnsTest : public ::testing::Test {
protected:
    void feed(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            dns_->takeUpdown(line);
        }
    }

    std::shared_ptr<RecordingLinkDns> client_ = std::make_shared<RecordingLinkDns>();
    testsupport::CapturedLog log_;
    std::shared_ptr<TunnelDns> dns_ = std::make_shared<TunnelDns>(client_, log_);
};

TEST_F(TunnelDnsTest, SplitTunnelRoutesOnlyItsDomainsAndIsNoDefaultRoute) {
    feed(report("UP", kSplitTunnel));
    ASSERT_EQ(client_->kinds(), std::vector<std::string>{"apply"});
    const auto& request = client_->requests[0];
    EXPECT_EQ(request.interfaceIndex, 1);
    EXPECT_EQ(request.settings.domains,
              (std::vector<platform::LinkDomain>{{"corp.example", false}, {"lab.example", true}}));
    EXPECT_FALSE(request.settings.defaultRoute);
    ASSERT_EQ(request.settings.servers.size(), 2u);
    EXPECT_EQ(request.settings.servers[1].address.text(), "fd00::53");

    EXPECT_EQ(
        dns_->state(),
        (TunnelDnsState{
            {"10.8.0.1", "fd00::53"}, {"corp.example", "~lab.example"}, false, false, "being applied"}));
    client_->answer(0, {.ok = true, .callsDone = 3});
    EXPECT_EQ(dns_->state(),
              (TunnelDnsState{{"10.8.0.1", "fd00::53"}, {"corp.example", "~lab.example"}, false, true, {}}));
}

TEST_F(TunnelDnsTest, FullTunnelTakesEveryQuery) {
    feed(report("UP", {"dev=lo", "redirect_gateway=1", "dns_server_1_address_1=10.8.0.1",
                       "dns_server_1_port_1=5353", "dns_server_1_address_2=fd00::53",
                       "dns_server_1_port_2=53", "dns_search_domain_1=corp.example"}));
    ASSERT_EQ(client_->kinds(), std::vector<std::string>{"apply"});
    EXPECT_EQ(client_->requests[0].settings.domains,
              (std::vector<platform::LinkDomain>{{"corp.example", false}, {".", true}}));
    EXPECT_TRUE(client_->requests[0].settings.defaultRoute);
    const auto state = dns_->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->servers, (std::vector<std::string>{"10.8.0.1:5353", "[fd00::53]:53"}));
    EXPECT_EQ(state->domains, (std::vector<std::string>{"corp.example", "~."}));
    EXPECT_TRUE(state->defaultRoute);
}

// Nothing to apply, nothing asked of the resolver: a machine's DNS stays as it is.
TEST_F(TunnelDnsTest, WithoutPushedServersTheResolverIsNotAsked) {
    feed(report("UP", {"dev=lo", "foreign_option_1=dhcp-option DOMAIN corp.example",
                       "foreign_option_2=dhcp-option DNS 10.8.0.999"}));
    feed(report("DOWN", {"dev=lo"}));
    dns_->tunnelEnded();
    EXPECT_TRUE(client_->requests.empty());
    EXPECT_FALSE(dns_->state());
}

TEST_F(TunnelDnsTest, AnUnknownDeviceIsReportedNotApplied) {
    feed(report("UP", {"dev=qwnosuchdev9", "foreign_option_1=dhcp-option DNS 10.8.0.1"}));
    EXPECT_TRUE(client_->requests.empty());
    const auto state = dns_->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->applied);
    EXPECT_EQ(state->reason, "the tunnel's device \"qwnosuchdev9\" was not found");
}

// A refusal before anything was set leaves nothing to take back; the reason names the
// resolver's error and is logged once.
TEST_F(TunnelDnsTest, ARefusalIsReportedWithTheResolversError) {
    feed(report("UP", kSplitTunnel));
    client_->answer(0,
                    {false, 0, "SetLinkDomains", "org.freedesktop.DBus.Error.AccessDenied", "Access denied"});
    const auto state = dns_->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->applied);
    EXPECT_EQ(state->reason, "SetLinkDomains failed: org.freedesktop.DBus.Error.AccessDenied: Access denied");
    std::size_t logged = 0;
    for (const auto& line : log_.lines()) {
        logged += line.find("DNS: not applied") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(logged, 1u);
    dns_->tunnelEnded();
    EXPECT_EQ(client_->kinds(), std::vector<std::string>{"apply"});
}

TEST_F(TunnelDnsTest, APartialApplyIsTakenBack) {
    feed(report("UP", kSplitTunnel));
    client_->answer(0, {false, 2, "SetLinkDNSEx", "org.freedesktop.DBus.Error.InvalidArgs", "bad"});
    EXPECT_EQ(client_->kinds(), (std::vector<std::string>{"apply", "revert"}));
    EXPECT_EQ(client_->requests[1].interfaceIndex, 1);
    dns_->tunnelEnded();
    EXPECT_EQ(client_->requests.size(), 2u);
}

// DOWN, DISCONNECT, EXITING and the process's end may each come: one revert.
TEST_F(TunnelDnsTest, TheEndRevertsOnceHoweverItComes) {
    feed(report("UP", kSplitTunnel));
    client_->answer(0, {.ok = true, .callsDone = 3});
    feed(report("DOWN", kSplitTunnel));
    dns_->tunnelEnded();
    dns_->tunnelEnded();
    EXPECT_EQ(client_->kinds(), (std::vector<std::string>{"apply", "revert"}));
    const auto state = dns_->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->applied);
    EXPECT_EQ(state->reason, "the tunnel has ended");
}

// A tunnel ended while its settings were on their way: they are taken back at once, and
// the late answer does not make them count as applied.
TEST_F(TunnelDnsTest, ALateAnswerAfterTheEndChangesNothing) {
    feed(report("UP", kSplitTunnel));
    dns_->tunnelEnded();
    client_->answer(0, {.ok = true, .callsDone = 3});
    EXPECT_EQ(client_->kinds(), (std::vector<std::string>{"apply", "revert"}));
    EXPECT_FALSE(dns_->state()->applied);
}

// OpenVPN restarting without keeping its device brings a new UP: what was set goes back,
// and the new settings are applied.
TEST_F(TunnelDnsTest, ASecondUpReplacesTheFirst) {
    feed(report("UP", kSplitTunnel));
    client_->answer(0, {.ok = true, .callsDone = 3});
    feed(report("UP", {"dev=lo", "foreign_option_1=dhcp-option DNS 10.9.0.1"}));
    EXPECT_EQ(client_->kinds(), (std::vector<std::string>{"apply", "revert", "apply"}));
    EXPECT_EQ(dns_->state()->servers, std::vector<std::string>{"10.9.0.1"});
}

TEST_F(TunnelDnsTest, GoingAwayTakesBackWhatIsSet) {
    feed(report("UP", kSplitTunnel));
    client_->answer(0, {.ok = true, .callsDone = 3});
    dns_.reset();
    EXPECT_EQ(client_->kinds(), (std::vector<std::string>{"apply", "revert"}));
}

}  // namespace
