// Notices to the service manager: path and abstract sockets, the environment, failures.
#include "platform/service_manager_notifier.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/landlock.h"
#include "support/datagram_receiver.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Each notice arrives whole, as one datagram, in order, at a path or an abstract name.
TEST(ServiceManagerNotifierTest, EachNoticeArrivesAsOneDatagram) {
    const testsupport::TempDir directory;
    for (const std::string& name :
         {(directory / "notify").string(), testsupport::uniqueAbstractSocketName("notify-test")}) {
        SCOPED_TRACE(name);
        const testsupport::DatagramReceiver manager(name);
        ASSERT_TRUE(manager.bound());
        const ServiceManagerNotifier notifier(name);
        EXPECT_EQ(notifier.notify("READY=1"), "");
        EXPECT_EQ(notifier.notify("STOPPING=1"), "");
        EXPECT_EQ(manager.next(), "READY=1");
        EXPECT_EQ(manager.next(), "STOPPING=1");
    }
}

// The socket is reached through the connection made with the notifier: a later notice
// does not look the name up again (a service that has confined itself since could not).
TEST(ServiceManagerNotifierTest, NoticesGoThroughTheConnectionMadeAtTheStart) {
    const testsupport::TempDir directory;
    const auto path = directory / "notify";
    const testsupport::DatagramReceiver manager(path.string());
    ASSERT_TRUE(manager.bound());
    const ServiceManagerNotifier notifier(path.string());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(notifier.notify("READY=1"), "");
    EXPECT_EQ(manager.next(), "READY=1");
}

// A service that has confined itself may no longer reach abstract sockets outside its
// domain (Landlock's scope, ABI 6): the notifier made before still reaches the manager.
TEST(ServiceManagerNotifierTest, ReachesAnAbstractSocketAfterTheServiceConfinedItself) {
    if (landlock::abiVersion() < 6) {
        GTEST_SKIP() << "the kernel offers no Landlock scopes (ABI " << landlock::abiVersion() << ")";
    }
    const std::string name = testsupport::uniqueAbstractSocketName("confined");
    const testsupport::DatagramReceiver manager(name);
    ASSERT_TRUE(manager.bound());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const ServiceManagerNotifier notifier(name);
        const landlock::Confinement confinement =
            landlock::restrictSelf({0, landlock::kScopeAbstractUnixSocket, {}});
        const bool madeBefore = notifier.notify("READY=1").empty();
        const bool madeAfterRefused =
            ServiceManagerNotifier(name).notify("READY=1") == "Operation not permitted";
        ::_exit(confinement.applied ? (madeBefore ? 0 : 1) | (madeAfterRefused ? 0 : 2) : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "1: not sent through the earlier connection; 2: a new one was not refused; "
                            "4: not confined";
    EXPECT_EQ(manager.next(), "READY=1");
    EXPECT_EQ(manager.next(std::chrono::milliseconds(100)), "(nothing)");
}

// The socket's name is taken out of the environment, so that no child inherits it; with
// no name there is nobody to tell and nothing fails.
TEST(ServiceManagerNotifierTest, TakesTheSocketOutOfTheEnvironment) {
    const std::string name = testsupport::uniqueAbstractSocketName("notify-test");
    const testsupport::DatagramReceiver manager(name);
    ASSERT_TRUE(manager.bound());
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
    const ServiceManagerNotifier notifier = ServiceManagerNotifier::fromEnvironment();
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(notifier.notify("READY=1"), "");
    EXPECT_EQ(manager.next(), "READY=1");

    const ServiceManagerNotifier none = ServiceManagerNotifier::fromEnvironment();
    EXPECT_EQ(none.notify("READY=1"), "");
    EXPECT_EQ(ServiceManagerNotifier("").notify("READY=1"), "");
}

// A socket that cannot be reached makes every notice say why.
TEST(ServiceManagerNotifierTest, SaysWhyANoticeCannotBeSent) {
    const testsupport::TempDir directory;
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {(directory / "nobody-listens").string(), "No such file or directory"},
        {testsupport::uniqueAbstractSocketName("nobody-listens"), "Connection refused"},
        {"/" + std::string(200, 'n'), "File name too long"},
    };
    for (const auto& unreachable : cases) {
        SCOPED_TRACE(unreachable.name);
        const ServiceManagerNotifier notifier(unreachable.name);
        EXPECT_EQ(notifier.notify("READY=1"), unreachable.reason);
    }
}

}  // namespace
}  // namespace platform
