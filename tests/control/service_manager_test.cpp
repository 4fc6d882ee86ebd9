// The real daemon under a stand-in service manager: READY=1 once it answers (and has confined
// itself), STOPPING=1 on a stop signal, and no tunnel program that speaks to the manager in its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/datagram_receiver.h"
#include "support/e2e_processes.h"
#include "support/service_directories.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_launch_record.h"

namespace {

using namespace std::chrono_literals;

TEST(ServiceManagerTest, ToldReadyOnceTheServiceAnswersAndStoppingOnTheStopSignal) {
    const testsupport::ServiceDirectories directories;
    const std::string programName = testsupport::uniqueProgramName();
    testsupport::installTool("record_launch", directories.installDirectory() / programName);
    testsupport::writeFile(directories.installDirectory() / "client.ovpn", "");
    const testsupport::DatagramReceiver manager(testsupport::uniqueAbstractSocketName("manager"));
    ASSERT_TRUE(manager.bound());

    // The recorder writes where the confined daemon's children may: its runtime directory.
    ::setenv("QUILLWORT_RECORD_DIR", directories.runtimeDirectory().c_str(), 1);
    ::setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    std::vector<std::string> options = directories.daemonOptions();
    options.insert(options.end(), {"--program-name", programName, "--time-scale", "0.02"});
    testsupport::DaemonProcess daemon(options);
    ::unsetenv("QUILLWORT_RECORD_DIR");
    ::unsetenv("NOTIFY_SOCKET");

    // Nothing before the port is held; a client right after READY=1 is answered.
    ASSERT_EQ(manager.next(30s), "READY=1") << daemon.output();
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    EXPECT_EQ(testsupport::exchange(daemon.port(), "DISCONNECT\n"), "OK\n");

    // The launched program does not inherit the manager's socket. Which failure the CONNECT
    // gets depends on how soon the recorder, which exits at once, is seen to end: only that
    // it launched the recorder counts here, and the record is awaited, not assumed written.
    EXPECT_TRUE(
        testsupport::exchange(daemon.port(), "CONNECT~~~~logonname=u~~~~pass=p~~~~comdline=--verb 3~~\n")
            .value_or("")
            .starts_with("ERROR,"));
    std::optional<testsupport::LaunchRecord> record;
    EXPECT_TRUE(testsupport::waitUntil(30s, [&] {
        record = testsupport::readLaunchRecord(directories.runtimeDirectory());
        return record.has_value();
    }));
    ASSERT_TRUE(record.has_value()) << daemon.output();
    const auto& names = record->environmentNames;
    EXPECT_EQ(std::find(names.begin(), names.end(), "NOTIFY_SOCKET"), names.end());

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    EXPECT_EQ(manager.next(30s), "STOPPING=1") << daemon.output();
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.output();
    EXPECT_EQ(manager.next(100ms), "(nothing)");
}

}  // namespace
