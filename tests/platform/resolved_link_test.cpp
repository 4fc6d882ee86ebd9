// The resolver client against a D-Bus bus of the test's own, where a stand-in takes resolved's name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_dns.h"
#include "support/private_bus.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::LinkDnsOutcome;
using Calls = std::vector<std::string>;

class ResolvedLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine that cannot start a bus
        // reports a skip instead of failures.
        if (const auto reason = testsupport::privateBusUnavailable()) {
            GTEST_SKIP() << *reason;
        }
        ASSERT_TRUE(bus_->isUp()) << bus_->log();
    }

    // Sends one request and runs the loop until its answer has come; none when it never did.
    template <typename Send>
    static std::optional<LinkDnsOutcome> outcomeOf(Send send) {
        // Filled by the callback through a reference, so it stays empty until the loop has run;
        // the check after the send relies on that.
        std::optional<LinkDnsOutcome> outcome;
        send([&outcome](const LinkDnsOutcome& answer) { outcome = answer; });
        EXPECT_FALSE(outcome) << "the answer comes on a later pass of the loop";
        testsupport::runLoopUntil([&] { return outcome.has_value(); }, 10s);
        return outcome;
    }

    std::optional<LinkDnsOutcome> apply(int index) {
        return outcomeOf([&](auto done) { client_->apply(index, settings(), done); });
    }
    std::optional<LinkDnsOutcome> revert(int index) {
        return outcomeOf([&](auto done) { client_->revert(index, done); });
    }

    static platform::LinkDnsSettings settings() {
        // Written to show each form in the recorded calls: the flag beside a domain puts a ~
        // before it, so {"lab.example", true} becomes ~lab.example. Port 0 leaves the server
        // address bare, while 5353 is appended as fd00::53#5353.
        return {{{"corp.example", false}, {"lab.example", true}, {".", true}},
                true,
                {{*platform::parseIpAddress("10.8.0.1"), 0}, {*platform::parseIpAddress("fd00::53"), 5353}}};
    }

    // Must stay declared before client_, whose initializer asks it for its address; members are
    // initialized in the order of declaration.
    std::unique_ptr<testsupport::PrivateBus> bus_ = std::make_unique<testsupport::PrivateBus>();
    std::shared_ptr<platform::LinkDnsClient> client_ = platform::resolvedLinkClient(bus_->address());
};

TEST_F(ResolvedLinkTest, AppliesDomainsThenDefaultRouteThenServersAndReverts) {
    ASSERT_TRUE(bus_->startResolved()) << bus_->log();
    const auto applied = apply(7);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->ok) << applied->failedCall << " " << applied->errorName << " "
                             << applied->errorMessage;
    EXPECT_EQ(applied->callsDone, 3);
    const auto reverted = revert(7);
    ASSERT_TRUE(reverted);
    EXPECT_TRUE(reverted->ok);
    // One list records both requests, so it proves the order within the apply as well as the
    // revert coming after it.
    EXPECT_EQ(bus_->resolvedCalls(),
              (Calls{"SetLinkDomains 7 corp.example ~lab.example ~.", "SetLinkDefaultRoute 7 yes",
                     "SetLinkDNSEx 7 10.8.0.1 fd00::53#5353", "RevertLink 7"}));
}

// polkit's refusal comes as a D-Bus error: the request stops there, naming the call and error.
TEST_F(ResolvedLinkTest, ARefusedCallEndsTheRequestWithItsError) {
    ASSERT_TRUE(bus_->startResolved({"SetLinkDefaultRoute=org.freedesktop.DBus.Error.AccessDenied"}))
        << bus_->log();
    const auto applied = apply(3);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->ok);
    // Counts completed calls only: SetLinkDomains went through, so it is 1 although the bus saw
    // two calls.
    EXPECT_EQ(applied->callsDone, 1);
    EXPECT_EQ(applied->failedCall, "SetLinkDefaultRoute");
    EXPECT_EQ(applied->errorName, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(applied->errorMessage, "refused by the test");
    EXPECT_EQ(bus_->resolvedCalls(),
              (Calls{"SetLinkDomains 3 corp.example ~lab.example ~.", "SetLinkDefaultRoute 3 yes"}));
}

// The bus is up but startResolved is not called, so nobody owns the name. The error comes from the
// bus itself, for the first call, hence callsDone is 0.
TEST_F(ResolvedLinkTest, WithoutResolvedOnTheBusTheBusSaysSo) {
    const auto applied = apply(3);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->ok);
    EXPECT_EQ(applied->callsDone, 0);
    EXPECT_EQ(applied->failedCall, "SetLinkDomains");
    EXPECT_EQ(applied->errorName, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(ResolvedLinkTest, WithoutABusTheRequestFailsOnALaterPass) {
    testsupport::TempDir nowhere;
    // Replaces the fixture's client with one whose address names a socket that does not exist, in
    // a directory that does. No D-Bus error can arrive without a connection, so the error name
    // stays empty and only the message explains the failure.
    client_ = platform::resolvedLinkClient("unix:path=" + (nowhere.path() / "no-bus").string());
    const auto applied = apply(3);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->ok);
    EXPECT_EQ(applied->errorName, "");
    EXPECT_NE(applied->errorMessage.find("cannot reach the system bus"), std::string::npos)
        << applied->errorMessage;
}

// A revert while an apply is on its way: nothing of the apply comes after the revert, and
// the apply's caller hears nothing more.
TEST_F(ResolvedLinkTest, ARevertOvertakesAnApplyUnderWay) {
    ASSERT_TRUE(bus_->startResolved()) << bus_->log();
    bool applyAnswered = false;
    // Called directly and not through the apply helper, which would run the loop until the answer
    // came and leave nothing to overtake.
    client_->apply(9, settings(), [&](const LinkDnsOutcome&) { applyAnswered = true; });
    const auto reverted = revert(9);
    ASSERT_TRUE(reverted);
    EXPECT_TRUE(reverted->ok);
    // Keeps the loop running for another second, so that a late call or answer of the apply would
    // have time to appear.
    testsupport::drainRunLoop(1s);
    EXPECT_FALSE(applyAnswered);
    // The first call of the apply still reaches the bus; SetLinkDefaultRoute and SetLinkDNSEx must
    // be missing.
    EXPECT_EQ(bus_->resolvedCalls(),
              (Calls{"SetLinkDomains 9 corp.example ~lab.example ~.", "RevertLink 9"}));
}

// The bus going away fails what is under way; the client connects afresh for the next request.
TEST_F(ResolvedLinkTest, ALostBusFailsTheNextRequestAndTheOneAfterReconnects) {
    ASSERT_TRUE(bus_->startResolved()) << bus_->log();
    // Completes a request first, so that the client holds a working connection when the bus stops.
    ASSERT_TRUE(revert(1).value_or(LinkDnsOutcome{}).ok);
    bus_->stop();
    const auto lost = revert(2);
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->ok);

    ASSERT_TRUE(bus_->start() && bus_->startResolved()) << bus_->log();
    const auto again = revert(3);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->ok) << again->errorName << " " << again->errorMessage;
    // The record spans the restart of the bus. Link 2 is absent, so the failed request was not
    // sent again after the reconnect.
    EXPECT_EQ(bus_->resolvedCalls(), (Calls{"RevertLink 1", "RevertLink 3"}));
}

}  // namespace
