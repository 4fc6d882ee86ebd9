// The management client's members kept for callers to come (management/kept/), and the tests that drive them.
#include <memory>
#include <string>

#include "connection_fixture.h"
#include "support/run_loop_wait.h"

namespace managementtest {
namespace {

using KeptInterfacesTest = ConnectionTest;

// The two reasons for refusal are tried in turn: first a port with no socket, then a socket with
// no port. Each must leave its own log line, and the first must leave the requested state at
// EXITING.
TEST_F(KeptInterfacesTest, HookingUpIsRefusedWhileAPortIsInUse) {
    connection_->setPort(1194);
    connection_->tryToHookupToPort(1195, {});
    EXPECT_TRUE(log_.contains(
        "Ignoring attempt to 'tryToHookupToPort' for 'VPN Connection' -- already using port number 1194"));
    EXPECT_FALSE(connection_->tryingToHookup());
    EXPECT_EQ(connection_->requestedState(), "EXITING");

    connectAndAttach();
    // The port goes back to 0 so that only the attached socket can be the reason for the second
    // refusal.
    connection_->setPort(0);
    connection_->tryToHookupToPort(1195, {});
    EXPECT_TRUE(log_.contains(
        "Ignoring attempt to 'tryToHookupToPort' for 'VPN Connection' -- already using managementSocket"));
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
}

// Until a first line has come from OpenVPN, giving up undoes what tryToHookupToPort set: the port
// returns to 0 and the requested state from CONNECTED to EXITING. The management socket stays
// open.
TEST_F(KeptInterfacesTest, StopTryingToHookupGivesUpBeforeTheFirstLine) {
    connection_->reInitialize();
    connection_->tryToHookupToPort(1194, {});
    EXPECT_TRUE(connection_->tryingToHookup());
    EXPECT_EQ(connection_->requestedState(), "CONNECTED");
    connection_->attachManagementSocket(fake_->connect());
    // Only waits, without taking the bytes, so that the later takeNewBytes can show that stopping
    // added nothing to the opening dialogue.
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));

    connection_->stopTryingToHookup();
    EXPECT_TRUE(log_.contains(
        "Stopped trying to establish communications with an existing OpenVPN process  after 10 seconds"));
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_FALSE(connection_->tryingToHookup());
    EXPECT_EQ(takeNewBytes(), kOpeningDialogue);
    // Bytes sent late by stopTryingToHookup could still be on their way after the check above.
    // They would come before the answers to the sync lines and make this fail.
    expectAnswer("", "");  // the management connection is left as it was
}

TEST_F(KeptInterfacesTest, StopTryingToHookupAfterTheFirstLineKeepsThePort) {
    connection_->reInitialize();
    connection_->tryToHookupToPort(1194, {});
    connection_->attachManagementSocket(fake_->connect());
    ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
    // Takes the opening dialogue away, so that consumed_ stands at its end before the fake speaks.
    takeNewBytes();
    fake_->send(">INFO:hello\r\n");
    // One line of any management output is what turns "trying" into "hooked up". From then on
    // stopTryingToHookup must do nothing: no log line, and port 1194 kept.
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_->isHookedup(); }));
    connection_->stopTryingToHookup();
    EXPECT_FALSE(log_.contains("Stopped trying"));
    EXPECT_EQ(connection_->port(), 1194u);
}

TEST_F(KeptInterfacesTest, ReInitializeSaysExitAndForgetsTheTunnel) {
    connectAndOpen();
    // Gives the connection a pid and a state first, so that the resets checked below are real
    // changes. The empty second argument means that these lines must cause no answer.
    expectAnswer("SUCCESS: pid=5\r\n>STATE:1,CONNECTED,\r\n", "");
    connection_->reInitialize();
    // Waiting for the close before reading means that everything the connection sent has arrived,
    // so "exit" is proved to be the only thing sent.
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(takeNewBytes(), "exit\r\n");
    EXPECT_EQ(connection_->state(), "EXITING");
    EXPECT_EQ(connection_->requestedState(), "EXITING");
    EXPECT_EQ(connection_->port(), 0u);
    EXPECT_EQ(connection_->pid(), 0);
    EXPECT_FALSE(connection_->isHookedup());
}

TEST_F(KeptInterfacesTest, AfterFailureWhileConnectingOnlyTicksItsTimer) {
    connectAndOpen();
    connection_->afterFailure(std::string("argument"));
    // Two owners exist while the connection is open, the fixture's pointer being one of them. The
    // third is the pending timer, and the count falls back to 2 when it has ticked.
    EXPECT_EQ(connection_.use_count(), 3);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_.use_count() == 2; }))
        << "the timer should hold the connection until it has ticked";
    expectAnswer("", "");
    EXPECT_EQ(connection_->state(), "SLEEP");
    EXPECT_FALSE(connection_->authFailed());
}

// These calls must have no effect on a connected tunnel. The sync exchange after them shows that
// they sent nothing, and the checks that state, pid and socket are as before.
TEST_F(KeptInterfacesTest, TheHooksLeftForFailureAndConfigurationChangeNothing) {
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

TEST_F(KeptInterfacesTest, KeepsItsDelegateAliveAsLongAsItLives) {
    auto delegate = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = delegate;
    // The pointer is moved in, so the test keeps no strong reference of its own. The weak pointer
    // then shows whether the connection owns the delegate, and after the reset that it has let go.
    connection_->setDelegate(std::move(delegate));
    EXPECT_FALSE(watched.expired());
    connection_.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace managementtest
