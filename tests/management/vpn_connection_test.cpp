// The management client's lifecycle: connect, reconnect, disconnect and the peer going away.
#include <csignal>
#include <optional>
#include <thread>

#include "connection_fixture.h"
#include "platform/timer.h"
#include "support/run_loop_wait.h"

namespace managementtest {
namespace {

using Clock = std::chrono::steady_clock;
using LifecycleTest = ConnectionTest;

TEST(VpnConnectionNewTest, StartsAsExitedWithTheBuiltInPort) {
    const platform::Settings settings;
    const auto connection = std::make_shared<management::VPN_connection>(settings);
    EXPECT_EQ(connection->state(), "EXITING");
    EXPECT_TRUE(connection->isDisconnected());
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->port(), 12345u);
    EXPECT_EQ(connection->pid(), 0);
    EXPECT_EQ(connection->requestedState(), "EXITING");
    EXPECT_EQ(connection->description(), "VPN Connection");
    EXPECT_FALSE(connection->tryingToHookup());
    EXPECT_FALSE(connection->isHookedup());
    EXPECT_FALSE(connection->authFailed());
    EXPECT_FALSE(connection->usedModifyNameserver());
}

TEST_F(LifecycleTest, ConnectWaitsForTheConnectionBeforeSendingAnything) {
    connection_->connect(true);
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->isConnected());
    EXPECT_FALSE(connection_->isDisconnected());
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    EXPECT_TRUE(connection_->tryingToHookup());
    EXPECT_EQ(fake_->connectionCount(), 0u);
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(takeNewBytes(), kOpeningDialogue);
}

TEST_F(LifecycleTest, ConnectWithoutWantingTheTunnelUpLeavesTheRequestedState) {
    connection_->connect(false);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_EQ(connection_->state(), "SLEEP");
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
}

TEST_F(LifecycleTest, NothingListeningLeavesTheConnectionAsleepAndUnheld) {
    fake_.reset();
    connection_->connect(true);
    EXPECT_TRUE(testsupport::drainRunLoop());
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->isHookedup());
    std::weak_ptr<management::VPN_connection> watched = connection_;
    connection_.reset();
    EXPECT_TRUE(watched.expired()) << "a failed connection left a socket holding the object";
}

TEST_F(LifecycleTest, ReconnectSaysExitOnTheOldConnectionAndOpensANewOne) {
    connectAndOpen();
    connection_->connect(true);
    ASSERT_TRUE(fake_->waitForConnections(2));
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(fake_->received(0), kOpeningDialogue + "exit\r\n");
    EXPECT_EQ(fake_->received(1), kOpeningDialogue);
}

// The caller is held for the whole wait, on a timer: the run loop goes on serving meanwhile.
TEST_F(LifecycleTest, DisconnectSignalsOpenVpnAndHoldsTheCallerForTheWholeWaitWithoutHoldingTheLoop) {
    connectAndOpen();
    const auto started = Clock::now();
    std::optional<Clock::duration> heldFor;
    connection_->disconnectAndWait(true, true, [&] { heldFor = Clock::now() - started; });
    EXPECT_LT(Clock::now() - started, settings_.disconnectWaitStep) << "the call itself held the loop";
    EXPECT_FALSE(heldFor.has_value());
    int ticks = 0;
    const auto ticker = platform::Timer::scheduleRepeating(settings_.disconnectWaitStep, {},
                                                           [&](platform::Timer&) { ++ticks; });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return heldFor.has_value(); }));
    ticker->invalidate();
    EXPECT_GE(*heldFor, 5 * settings_.disconnectWaitStep);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(connection_->requestedState(), "EXITING");

    // A second disconnect while the first is under way sends nothing more.
    connection_->disconnectAndWait(true, true);
    expectAnswer("", "signal SIGTERM\r\n");
}

TEST_F(LifecycleTest, DisconnectWithoutWaitReturnsRightAfterTheSignal) {
    connectAndOpen();
    settings_.disconnectWaitStep = std::chrono::seconds(10);
    const auto started = Clock::now();
    connection_->disconnectAndWait(false, false);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    expectAnswer("", "signal SIGTERM\r\n");
}

// A disconnect asked for before the management connection stands is not lost: once it
// does, OpenVPN gets the password and the signal, never the release of its hold.
TEST_F(LifecycleTest, DisconnectWhileStillConnectingIsSentOnceConnected) {
    settings_.disconnectWaitStep = std::chrono::seconds(10);
    connection_->connect(true);
    bool held = false;
    connection_->disconnectAndWait(true, true, [&] { held = true; });
    EXPECT_TRUE(held) << "nobody is held while the connection is being made";
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_TRUE(connection_->endRequested());
    EXPECT_EQ(fake_->received(), "");
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(log_.contains("disconnect: while disconnecting"));

    const std::string expected = std::string(kManagementPassword) + "\r\nstate on\r\nsignal SIGTERM\r\n";
    ASSERT_TRUE(fake_->waitForReceived(expected.size()));
    EXPECT_EQ(takeNewBytes(), expected);
}

TEST_F(LifecycleTest, DisconnectOnAnExitedConnectionDoesNothing) {
    connection_->disconnectAndWait(true, true);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_TRUE(log_.lines().empty());

    connectAndOpen();
    connection_->hasDisconnected();
    ASSERT_TRUE(fake_->waitForClientClosed());
    log_.clear();
    connection_->disconnectAndWait(true, true);
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
}

TEST_F(LifecycleTest, HasDisconnectedSaysExitClosesAndClearsOnce) {
    connectAndOpen();
    expectAnswer("SUCCESS: pid=77\r\n", "");
    connection_->hasDisconnected();
    EXPECT_EQ(connection_->state(), "EXITING");
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_EQ(connection_->pid(), 0);
    EXPECT_FALSE(connection_->isHookedup());
    EXPECT_FALSE(connection_->tryingToHookup());
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
    connection_->hasDisconnected();
    EXPECT_EQ(connection_->state(), "EXITING");
}

TEST_F(LifecycleTest, PeerClosingLeavesTheLastStateAndDropsTheSocket) {
    connectAndOpen();
    expectAnswer(">STATE:1,CONNECTED,SUCCESS\r\n", "");
    fake_->closeConnection();
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_.use_count() == 1; }));
    EXPECT_TRUE(connection_->isConnected());
    EXPECT_EQ(connection_->state(), "CONNECTED");
    connection_->hasDisconnected();  // no socket left: nothing to say exit on
    EXPECT_EQ(connection_->state(), "EXITING");
    std::weak_ptr<management::VPN_connection> watched = connection_;
    connection_.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(LifecycleTest, PeerGoneBeforeTheSignalEndsTheWaitEarly) {
    const auto previous = std::signal(SIGPIPE, SIG_DFL);  // a broken-pipe signal would end this test
    connectAndOpen();
    settings_.disconnectWaitStep = std::chrono::seconds(10);
    fake_->resetConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reset arrives; the loop does not run
    bool held = false;
    connection_->disconnectAndWait(true, true, [&] { held = true; });
    EXPECT_TRUE(held) << "nobody is held when the signal could not be written";
    EXPECT_EQ(connection_.use_count(), 1) << "the failed write left the socket in place";
    std::signal(SIGPIPE, previous);
}

TEST_F(LifecycleTest, HookingUpIsRefusedWhileAPortIsInUse) {
    connection_->tryToHookupToPort(fake_->port(), {});
    EXPECT_TRUE(log_.contains(
        "Ignoring attempt to 'tryToHookupToPort' for 'VPN Connection' -- already using port number " +
        std::to_string(fake_->port())));
    EXPECT_FALSE(connection_->tryingToHookup());
    EXPECT_EQ(connection_->requestedState(), "EXITING");

    connection_->connect(true);
    connection_->setPort(0);
    connection_->tryToHookupToPort(fake_->port(), {});
    EXPECT_TRUE(log_.contains(
        "Ignoring attempt to 'tryToHookupToPort' for 'VPN Connection' -- already using managementSocket"));
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
}

TEST_F(LifecycleTest, StopTryingToHookupGivesUpBeforeTheFirstLine) {
    connection_->reInitialize();
    connection_->tryToHookupToPort(fake_->port(), {});
    EXPECT_TRUE(connection_->tryingToHookup());
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));

    connection_->stopTryingToHookup();
    EXPECT_TRUE(log_.contains(
        "Stopped trying to establish communications with an existing OpenVPN process  after 10 seconds"));
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_FALSE(connection_->tryingToHookup());
    EXPECT_EQ(takeNewBytes(), kOpeningDialogue);
    expectAnswer("", "");  // the management connection is left as it was
}

TEST_F(LifecycleTest, StopTryingToHookupAfterTheFirstLineKeepsThePort) {
    connection_->reInitialize();
    connection_->tryToHookupToPort(fake_->port(), {});
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    takeNewBytes();
    fake_->send(">INFO:hello\r\n");
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_->isHookedup(); }));
    connection_->stopTryingToHookup();
    EXPECT_FALSE(log_.contains("Stopped trying"));
    EXPECT_EQ(connection_->port(), fake_->port());
}

TEST_F(LifecycleTest, ReInitializeSaysExitAndForgetsTheTunnel) {
    connectAndOpen();
    expectAnswer("SUCCESS: pid=5\r\n>STATE:1,CONNECTED,\r\n", "");
    connection_->reInitialize();
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
    EXPECT_EQ(connection_->state(), "EXITING");
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_EQ(connection_->pid(), 0);
    EXPECT_FALSE(connection_->isHookedup());
}

TEST_F(LifecycleTest, AfterFailureWhileConnectingOnlyTicksItsTimer) {
    connectAndOpen();
    connection_->afterFailure(std::string("argument"));
    EXPECT_EQ(connection_.use_count(), 3);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_.use_count() == 2; }))
        << "the timer should hold the connection until it has ticked";
    expectAnswer("", "");
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->authFailed());
}

TEST_F(LifecycleTest, TheHooksLeftForFailureAndConfigurationChangeNothing) {
    connectAndOpen();
    expectAnswer("SUCCESS: pid=5\r\n>STATE:1,CONNECTED,\r\n", "");
    connection_->afterFailureHandler(std::string("argument"));
    connection_->credentialsHaveBeenAskedForHandler(std::string("argument"));
    connection_->invalidateConfigurationParse();
    connection_->killProcess();
    expectAnswer("", "");
    EXPECT_EQ(connection_->state(), "CONNECTED");
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    EXPECT_EQ(connection_->pid(), 5);
    EXPECT_FALSE(fake_->clientClosed());
}

TEST_F(LifecycleTest, ASocketSetByHandOpensTheDialogueAndIsLetGoWithExit) {
    connection_->setManagementSocket(
        platform::ManagementSocket::connectTo(settings_.managementHost, fake_->port()));
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(takeNewBytes(), kOpeningDialogue);
    connection_->disconnectFromManagmentSocket();
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
}

TEST_F(LifecycleTest, ConnectingToTheManagementSocketUsesThePortSet) {
    testsupport::FakeManagementInterface other;
    connection_->setPort(other.port());
    connection_->connectToManagementSocket();
    ASSERT_TRUE(other.waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(other.received(), kOpeningDialogue);
    EXPECT_EQ(fake_->connectionCount(), 0u);
    connection_->disconnectFromManagmentSocket();
    ASSERT_TRUE(other.waitForClientClosed());
}

TEST_F(LifecycleTest, KeepsItsDelegateAliveAsLongAsItLives) {
    auto delegate = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = delegate;
    connection_->setDelegate(std::move(delegate));
    EXPECT_FALSE(watched.expired());
    connection_.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(LifecycleTest, ObjectEndingMidDisconnectSaysSo) {
    fake_.reset();
    connection_->connect(true);
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(testsupport::drainRunLoop());
    log_.clear();
    connection_.reset();
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"disconnect: while disconnecting"});
}

}  // namespace
}  // namespace managementtest
