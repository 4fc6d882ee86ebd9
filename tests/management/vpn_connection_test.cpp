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

// Built without the fixture, from settings alone, so every value here is the constructor's own.
// The state and the requested state both begin as EXITING, and port and pid read 0 until something
// sets them.
TEST(VpnConnectionNewTest, StartsAsExited) {
    const platform::Settings settings;
    const auto connection = std::make_shared<management::VPN_connection>(settings);
    EXPECT_EQ(connection->state(), "EXITING");
    EXPECT_TRUE(connection->isDisconnected());
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->port(), 0u);
    EXPECT_EQ(connection->pid(), 0);
    EXPECT_EQ(connection->requestedState(), "EXITING");
    EXPECT_EQ(connection->description(), "VPN Connection");
    EXPECT_FALSE(connection->tryingToHookup());
    EXPECT_FALSE(connection->isHookedup());
    EXPECT_FALSE(connection->authFailed());
    EXPECT_FALSE(connection->usedModifyNameserver());
}

TEST_F(LifecycleTest, ConnectWaitsForOpenVpnsConnectionBeforeSendingAnything) {
    connection_->connect(true);
    // SLEEP counts as neither connected nor disconnected, so callers must not take one of these
    // answers as the opposite of the other.
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->isConnected());
    EXPECT_FALSE(connection_->isDisconnected());
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    EXPECT_TRUE(connection_->tryingToHookup());
    connection_->attachManagementSocket(fake_->connect());
    EXPECT_EQ(fake_->received(), "") << "the dialogue starts from the run loop, not within the call";
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    EXPECT_EQ(takeNewBytes(), kOpeningDialogue);
}

// The flag given to connect decides only what is requested afterwards: with false it stays
// EXITING, yet the connection still goes to SLEEP and sends the full opening dialogue once it has
// a socket.
TEST_F(LifecycleTest, ConnectWithoutWantingTheTunnelUpLeavesTheRequestedState) {
    connection_->connect(false);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_EQ(connection_->state(), "SLEEP");
    connection_->attachManagementSocket(fake_->connect());
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
}

TEST_F(LifecycleTest, WithoutOpenVpnsConnectionTheConnectionStaysAsleepAndSaysWhy) {
    fake_.reset();
    connection_->connect(true);
    // The loop has to run dry first, because work still queued on it could own the connection and
    // keep it alive past the reset below.
    EXPECT_TRUE(testsupport::drainRunLoop());
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->isHookedup());
    EXPECT_FALSE(connection_->stateReported());
    EXPECT_EQ(connection_->failureReason(), "OpenVPN never made its management connection");
    std::weak_ptr<management::VPN_connection> watched = connection_;
    connection_.reset();
    EXPECT_TRUE(watched.expired()) << "a failed connection left a socket holding the object";
}

TEST_F(LifecycleTest, ReconnectSaysExitOnTheOldConnectionAndOpensANewOne) {
    connectAndOpen();
    connectAndAttach();
    ASSERT_TRUE(fake_->waitForConnections(2));
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    // Index 0 is the first connection and 1 the second. The exit line must follow the old dialogue
    // on the old socket, and the new socket must start the dialogue from its beginning.
    EXPECT_EQ(fake_->received(0), kOpeningDialogue + "exit\r\n");
    EXPECT_EQ(fake_->received(1), kOpeningDialogue);
}

// Without a process whose end could answer sooner, the caller is held for the whole hold, on a
// timer: the run loop goes on serving meanwhile.
TEST_F(LifecycleTest, DisconnectSignalsOpenVpnAndHoldsTheCallerForTheWholeWaitWithoutHoldingTheLoop) {
    connectAndOpen();
    const auto started = Clock::now();
    std::optional<Clock::duration> heldFor;
    // A fifth of the hold sets both limits: the call must return within one step, and a hold of
    // 100 ms would see ticks at about 20, 40, 60 and 80 ms. Asking for three leaves room for a
    // late one.
    const auto step = settings_.disconnectHold / 5;
    connection_->disconnectAndWait(true, true, [&] { heldFor = Clock::now() - started; });
    EXPECT_LT(Clock::now() - started, step) << "the call itself held the loop";
    EXPECT_FALSE(heldFor.has_value());
    int ticks = 0;
    const auto ticker = platform::Timer::scheduleRepeating(step, {}, [&](platform::Timer&) { ++ticks; });
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return heldFor.has_value(); }));
    // The repeating timer writes to a local of this test, so it is stopped as soon as the hold has
    // ended.
    ticker->invalidate();
    EXPECT_GE(*heldFor, settings_.disconnectHold);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(connection_->requestedState(), "EXITING");

    // A second disconnect while the first is under way sends nothing more.
    connection_->disconnectAndWait(true, true);
    expectAnswer("", "signal SIGTERM\r\n");
}

TEST_F(LifecycleTest, DisconnectWithoutWaitReturnsRightAfterTheSignal) {
    connectAndOpen();
    // The hold is twice the five-second limit checked below, so a call that sat it out would fail
    // while a merely slow machine still passes.
    settings_.disconnectHold = std::chrono::seconds(10);
    const auto started = Clock::now();
    connection_->disconnectAndWait(false, false);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // With both flags false the signal goes out all the same, but the requested state stays what
    // connect(true) made it.
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    expectAnswer("", "signal SIGTERM\r\n");
}

// A disconnect asked for before the management connection stands is not lost: once it
// does, OpenVPN gets the password and the signal, never the release of its hold.
TEST_F(LifecycleTest, DisconnectWhileStillConnectingIsSentOnceConnected) {
    settings_.disconnectHold = std::chrono::seconds(10);
    connectAndAttach();
    bool held = false;
    // The loop has not run since the socket was attached, so the dialogue has not begun. The
    // request is only remembered, and the callback runs inside this call instead of after the
    // ten-second hold.
    connection_->disconnectAndWait(true, true, [&] { held = true; });
    EXPECT_TRUE(held) << "nobody is held while the connection is being made";
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_TRUE(connection_->endRequested());
    EXPECT_EQ(fake_->received(), "");
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(log_.contains("disconnect: while disconnecting"));

    // Two disconnects were asked for, yet one signal is expected, placed right after the state
    // command.
    const std::string expected = std::string(kManagementPassword) + "\r\nstate on\r\nsignal SIGTERM\r\n";
    ASSERT_TRUE(fake_->waitForReceived(expected.size()));
    EXPECT_EQ(takeNewBytes(), expected);
}

TEST_F(LifecycleTest, DisconnectOnAnExitedConnectionDoesNothing) {
    connection_->disconnectAndWait(true, true);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_TRUE(log_.lines().empty());

    // The second way to be exited: a connection that was open and has been ended. The log is
    // cleared after that, so that the check covers only the two late disconnects.
    connectAndOpen();
    connection_->hasDisconnected();
    ASSERT_TRUE(fake_->waitForClientClosed());
    log_.clear();
    connection_->disconnectAndWait(true, true);
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(log_.lines().empty());
    // This exit comes from hasDisconnected; no signal may follow it.
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
}

TEST_F(LifecycleTest, HasDisconnectedSaysExitClosesAndClearsOnce) {
    connectAndOpen();
    // The peer reports a pid first, so the check for 0 below tests clearing rather than a value
    // never set.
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
    // The peer's closing changes no state, so the owner count is the sign to wait for: it falls to
    // 1 when the socket's work lets go of the connection and only the fixture still holds it.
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
    // The default action would kill the process if the failed write raised the signal. The earlier
    // handling is put back at the end because later tests share this process.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);  // a broken-pipe signal would end this test
    connectAndOpen();
    settings_.disconnectHold = std::chrono::seconds(10);
    fake_->closeConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close arrives; the loop does not run
    bool held = false;
    // The client has not yet noticed the close, so it still tries to write the signal. That write
    // fails, and the callback must run within this call, not after ten seconds.
    connection_->disconnectAndWait(true, true, [&] { held = true; });
    EXPECT_TRUE(held) << "nobody is held when the signal could not be written";
    EXPECT_EQ(connection_.use_count(), 1) << "the failed write left the socket in place";
    std::signal(SIGPIPE, previous);
}

TEST_F(LifecycleTest, LettingGoOfTheManagementSocketSaysExit) {
    connectAndOpen();
    connection_->disconnectFromManagmentSocket();
    ASSERT_TRUE(fake_->waitForClientClosed());
    // The opening dialogue was already taken by connectAndOpen, so only the exit line is left, and
    // it must have gone out before the socket closed.
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
}

TEST_F(LifecycleTest, ObjectEndingMidDisconnectSaysSo) {
    fake_.reset();
    connection_->connect(true);
    // With no peer the disconnect can never be sent and stays pending. Draining the loop leaves
    // the fixture as the last owner, so the reset destroys the object, and the single line in the
    // cleared log comes from its destruction.
    connection_->disconnectAndWait(true, true);
    EXPECT_TRUE(testsupport::drainRunLoop());
    log_.clear();
    connection_.reset();
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"disconnect: while disconnecting"});
}

}  // namespace
}  // namespace managementtest
