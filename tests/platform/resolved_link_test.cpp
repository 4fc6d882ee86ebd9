// The resolver client against a D-Bus bus of the test's own, where a stand-in takes resolved's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_dns.h"
#include "support/e2e_processes.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace {

using platform::LinkDnsOutcome;
using testsupport::readFile;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kFakeResolved = QUILLWORT_TOOLS_DIR "/fake_resolved";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// A private bus (anyone may own any name on it) and, when started, the resolver's stand-in.
class ResolvedLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kDbusDaemon, X_OK) != 0) {
            GTEST_SKIP() << kDbusDaemon << " is not installed (Debian package dbus-daemon)";
        }
        testsupport::writeFile(directory_.path() / "bus.conf",
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>custom</type><listen>" +
                                   busAddress_ +
                                   "</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                   "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                                   "</busconfig>\n");
        bus_ = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{kDbusDaemon, "--nofork", "--nopidfile",
                                     "--config-file=" + (directory_.path() / "bus.conf").string()},
            directory_.path(), directory_.path() / "bus.log");
        ASSERT_TRUE(testsupport::waitUntil(5s, [this] { return std::filesystem::exists(socket_); }))
            << readFile(directory_.path() / "bus.log");
    }

    void startResolved(std::vector<std::string> failures = {}) {
        std::vector<std::string> arguments{kFakeResolved, busAddress_, record_.string()};
        arguments.insert(arguments.end(), failures.begin(), failures.end());
        resolved_ = std::make_unique<testsupport::BackgroundProcess>(arguments, directory_.path(),
                                                                     directory_.path() / "resolved.log");
        ASSERT_TRUE(testsupport::waitUntil(5s, [this] {
            return readFile(directory_.path() / "resolved.log").find("ready") != std::string::npos;
        })) << readFile(directory_.path() / "resolved.log");
    }

    std::vector<std::string> calls() const {
        return std::filesystem::exists(record_) ? linesOf(readFile(record_)) : std::vector<std::string>{};
    }

    // Runs the loop until the request's answer has come.
    static std::optional<LinkDnsOutcome> awaitOutcome(std::optional<LinkDnsOutcome>& outcome) {
        testsupport::runLoopUntil([&] { return outcome.has_value(); }, 10s);
        return outcome;
    }

    static platform::LinkDnsSettings settings() {
        return {{{"corp.example", false}, {"lab.example", true}, {".", true}},
                true,
                {{*platform::parseIpAddress("10.8.0.1"), 0}, {*platform::parseIpAddress("fd00::53"), 5353}}};
    }

    testsupport::TempDir directory_;
    std::filesystem::path socket_ = directory_.path() / "bus";
    std::string busAddress_ = "unix:path=" + socket_.string();
    std::filesystem::path record_ = directory_.path() / "calls";
    std::unique_ptr<testsupport::BackgroundProcess> bus_;
    std::unique_ptr<testsupport::BackgroundProcess> resolved_;
};

using namespace std::chrono_literals;

TEST_F(ResolvedLinkTest, AppliesDomainsThenDefaultRouteThenServersAndReverts) {
    startResolved();
    const auto client = platform::resolvedLinkClient(busAddress_);
    std::optional<LinkDnsOutcome> applied;
    client->apply(7, settings(), [&](const LinkDnsOutcome& outcome) { applied = outcome; });
    EXPECT_FALSE(applied) << "the answer comes on a later pass of the loop";
    ASSERT_TRUE(awaitOutcome(applied));
    EXPECT_TRUE(applied->ok) << applied->failedCall << " " << applied->errorName << " " << applied->errorMessage;
    EXPECT_EQ(applied->callsDone, 3);

    std::optional<LinkDnsOutcome> reverted;
    client->revert(7, [&](const LinkDnsOutcome& outcome) { reverted = outcome; });
    ASSERT_TRUE(awaitOutcome(reverted));
    EXPECT_TRUE(reverted->ok);
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetLinkDomains 7 corp.example ~lab.example ~.",
                                                 "SetLinkDefaultRoute 7 yes", "SetLinkDNSEx 7 10.8.0.1 fd00::53#5353",
                                                 "RevertLink 7"}));
}

// polkit's refusal comes as a D-Bus error: the request stops there, naming the call and error.
TEST_F(ResolvedLinkTest, ARefusedCallEndsTheRequestWithItsError) {
    startResolved({"SetLinkDefaultRoute=org.freedesktop.DBus.Error.AccessDenied"});
    const auto client = platform::resolvedLinkClient(busAddress_);
    std::optional<LinkDnsOutcome> applied;
    client->apply(3, settings(), [&](const LinkDnsOutcome& outcome) { applied = outcome; });
    ASSERT_TRUE(awaitOutcome(applied));
    EXPECT_FALSE(applied->ok);
    EXPECT_EQ(applied->callsDone, 1);
    EXPECT_EQ(applied->failedCall, "SetLinkDefaultRoute");
    EXPECT_EQ(applied->errorName, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(applied->errorMessage, "refused by the test");
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetLinkDomains 3 corp.example ~lab.example ~.",
                                                 "SetLinkDefaultRoute 3 yes"}));
}

TEST_F(ResolvedLinkTest, WithoutResolvedOnTheBusTheBusSaysSo) {
    const auto client = platform::resolvedLinkClient(busAddress_);
    std::optional<LinkDnsOutcome> applied;
    client->apply(3, settings(), [&](const LinkDnsOutcome& outcome) { applied = outcome; });
    ASSERT_TRUE(awaitOutcome(applied));
    EXPECT_FALSE(applied->ok);
    EXPECT_EQ(applied->callsDone, 0);
    EXPECT_EQ(applied->failedCall, "SetLinkDomains");
    EXPECT_EQ(applied->errorName, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(ResolvedLinkTest, WithoutABusTheRequestFailsOnALaterPass) {
    const auto client = platform::resolvedLinkClient("unix:path=" + (directory_.path() / "no-bus").string());
    std::optional<LinkDnsOutcome> applied;
    client->apply(3, settings(), [&](const LinkDnsOutcome& outcome) { applied = outcome; });
    EXPECT_FALSE(applied);
    ASSERT_TRUE(awaitOutcome(applied));
    EXPECT_FALSE(applied->ok);
    EXPECT_EQ(applied->errorName, "");
    EXPECT_NE(applied->errorMessage.find("cannot reach the system bus"), std::string::npos) << applied->errorMessage;
}

// A revert while an apply is on its way: nothing of the apply comes after the revert, and
// the apply's caller hears nothing more.
TEST_F(ResolvedLinkTest, ARevertOvertakesAnApplyUnderWay) {
    startResolved();
    const auto client = platform::resolvedLinkClient(busAddress_);
    bool applyAnswered = false;
    std::optional<LinkDnsOutcome> reverted;
    client->apply(9, settings(), [&](const LinkDnsOutcome&) { applyAnswered = true; });
    client->revert(9, [&](const LinkDnsOutcome& outcome) { reverted = outcome; });
    ASSERT_TRUE(awaitOutcome(reverted));
    EXPECT_TRUE(reverted->ok);
    testsupport::drainRunLoop(1s);
    EXPECT_FALSE(applyAnswered);
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetLinkDomains 9 corp.example ~lab.example ~.", "RevertLink 9"}));
}

// The bus going away fails what is under way; the client connects afresh for the next request.
TEST_F(ResolvedLinkTest, ALostBusFailsWhatIsUnderWayAndTheNextRequestReconnects) {
    startResolved();
    const auto client = platform::resolvedLinkClient(busAddress_);
    std::optional<LinkDnsOutcome> first;
    client->revert(1, [&](const LinkDnsOutcome& outcome) { first = outcome; });
    ASSERT_TRUE(awaitOutcome(first));
    ASSERT_TRUE(first->ok);
    resolved_.reset();
    bus_.reset();
    std::filesystem::remove(socket_);
    std::optional<LinkDnsOutcome> second;
    client->revert(2, [&](const LinkDnsOutcome& outcome) { second = outcome; });
    ASSERT_TRUE(awaitOutcome(second));
    EXPECT_FALSE(second->ok);

    SetUp();
    startResolved();
    std::optional<LinkDnsOutcome> third;
    client->revert(3, [&](const LinkDnsOutcome& outcome) { third = outcome; });
    ASSERT_TRUE(awaitOutcome(third));
    EXPECT_TRUE(third->ok) << third->errorName << " " << third->errorMessage;
}

}  // namespace
