// The CONNECT branch of the real daemon binary, up to the launch, with test programs standing
// in for the tunnel program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/e2e_service.h"
#include "support/service_directories.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_launch_record.h"

namespace {

using namespace std::chrono_literals;
using testsupport::exchange;

std::string connectRequest(const std::string& user, const std::string& password, const std::string& head) {
    return "CONNECT~~~~logonname=" + user + "~~~~pass=" + password + "~~~~comdline=" + head + "~~\n";
}

bool processIsRunning(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return stat >> pidField >> name >> state && state != "Z" && state != "X";
}

// A daemon with its own installation directory and a program name no other process has.
class ConnectRequestTest : public testing::Test {
protected:
    // Puts the named test tool in place of the tunnel program and starts the daemon.
    // A time scale shortens the time limit, for a test that waits for it; a test whose tunnel
    // program ends by itself runs at the built-in durations, so that a slow exit (on a busy
    // machine, under the sanitizers) is never overtaken by a shortened limit.
    void startDaemonWithProgram(const std::string& tool, const std::string& recorderMode = "line",
                                std::optional<double> timeScale = std::nullopt) {
        testsupport::installTool(tool, directory_ / programName_);
        testsupport::writeFile(directory_ / "client.ovpn", "");
        // The recorder writes where the confined daemon's children may: its runtime directory.
        ::setenv("QUILLWORT_RECORDER_MODE", recorderMode.c_str(), 1);
        ::setenv("QUILLWORT_RECORD_DIR", directories_.runtimeDirectory().c_str(), 1);
        startDaemon(timeScale);
        ::unsetenv("QUILLWORT_RECORDER_MODE");
        ::unsetenv("QUILLWORT_RECORD_DIR");
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }
    void startDaemon(std::optional<double> timeScale = std::nullopt) {
        std::vector<std::string> options = directories_.daemonOptions();
        options.insert(options.end(), {"--program-name", programName_});
        if (timeScale) {
            options.insert(options.end(), {"--time-scale", std::to_string(*timeScale)});
        }
        daemon_ = std::make_unique<testsupport::DaemonProcess>(options);
    }
    // The arguments that the latest launch handed to the recorder, argument zero left out.
    std::vector<std::string> launchArguments() const {
        const auto record = testsupport::readLaunchRecord(directories_.runtimeDirectory());
        return record && !record->arguments.empty()
                   ? std::vector<std::string>(record->arguments.begin() + 1, record->arguments.end())
                   : std::vector<std::string>{};
    }

    testsupport::ServiceDirectories directories_;
    const std::filesystem::path directory_ = directories_.installDirectory();
    std::string programName_ = testsupport::uniqueProgramName();
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
};

TEST_F(ConnectRequestTest, RefusedRequestsLeaveARunningTunnelAlone) {
    startDaemonWithProgram("test_idle");
    testsupport::HelperProcess running(directory_ / programName_);
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {connectRequest("u", "p", "--up /tmp/x.sh"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--verb 3 --script-security 2"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--management 0.0.0.0 1"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--config /etc/shadow"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--memstats /root/file --verb 3"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--verb 3 --ca /etc/shadow"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--tls-auth keys/../../ta.key 1"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--option-of-a-later-version 1"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--verb 3\rWe have cmdline=[forged]"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--verb 3 \x1b[2Kforged"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u", "p", "--up\x7f /tmp/x.sh"), "ERROR,VPN_CMDLINE_REJECTED\n"},
        {connectRequest("u\x01", "p", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest("u", "p\x7f", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest("u", "p\r", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest("u", "p\tq", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        // Outside ISO Latin-1: it could never be sent.
        {connectRequest("u", "5\xe2\x82\xac", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest("\xc4\x80", "p", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        // Longer than one parameter of a management command, escaped.
        {connectRequest(std::string(256, 'u'), "p", "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest("u", std::string(128, '"'), "--verb 3"), "ERROR,VPN_CREDENTIALS_REJECTED\n"},
        {connectRequest(std::string(1000, 'A') + "signal SIGTERM #", "p", "--verb 3"),
         "ERROR,VPN_CREDENTIALS_REJECTED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(exchange(daemon_->port(), c.request), c.reply);
    }
    // Nothing was killed and nothing launched.
    EXPECT_TRUE(processIsRunning(running.pid()));
    EXPECT_EQ(testsupport::processIdsNamed(programName_), std::vector<int>{running.pid()});
    // Refusals log in order: once a credentials refusal shows, the lines before it are read.
    EXPECT_TRUE(daemon_->waitForOutput("credentials refused: they hold a control character", 5s));
    EXPECT_NE(daemon_->output().find("command line refused: it holds a control character"),
              std::string::npos);
    // The refusal states the option and why.
    EXPECT_NE(daemon_->output().find("it names the option --memstats, which writes a file"),
              std::string::npos);
    EXPECT_NE(
        daemon_->output().find("it names the option --ca, which here takes a path outside the installation"),
        std::string::npos);
    // No part of a head with control characters reaches the log.
    EXPECT_EQ(daemon_->output().find("forged"), std::string::npos);
    EXPECT_EQ(daemon_->output().find('\x7f'), std::string::npos);
}

// A process under the program's name that the service did not launch is never signalled:
// not by a DISCONNECT without a tunnel, nor by CONNECTs that launch, replace and end tunnels.
TEST_F(ConnectRequestTest, AProcessOfTheProgramNameThatTheServiceDidNotLaunchSurvives) {
    // Each CONNECT waits for the time limit, 0.66 s here.
    startDaemonWithProgram("test_idle", "line", 0.02);
    testsupport::HelperProcess bystander(directory_ / programName_);
    EXPECT_EQ(exchange(daemon_->port(), "DISCONNECT\n"), "OK\n");
    // The idle program never opens a management interface: each CONNECT's watch fails, and
    // the next CONNECT finds the tunnel of the one before ended.
    for (int round = 0; round < 2; ++round) {
        // The head is the idle time of the program standing in for the tunnel.
        const auto reply = exchange(daemon_->port(), connectRequest("u", "p", "60000"), 30s);
        EXPECT_TRUE(testsupport::isWatchFailureReply(reply.value_or(""))) << reply.value_or("(none)");
    }
    EXPECT_EQ(exchange(daemon_->port(), "DISCONNECT\n"), "OK\n");
    EXPECT_TRUE(testsupport::waitUntil(5s, [this, &bystander] {
        return testsupport::processIdsNamed(programName_) == std::vector<int>{bystander.pid()};
    })) << "the launched tunnels did not end, or the bystander did";
    EXPECT_TRUE(processIsRunning(bystander.pid()));
    EXPECT_EQ(daemon_->output().find("Going to kill pid=" + std::to_string(bystander.pid())),
              std::string::npos);
}

TEST_F(ConnectRequestTest, AProgramThatExitsAtOnceIsReportedNotRunning) {
    startDaemonWithProgram("record_launch", "line");
    const std::string user(100, 'u');
    const std::string head =
        "--verb 3 --remote vpn.example.net 1194 --proto udp --ca keys/ca.crt " + std::string(84, 'h');
    const std::string request = connectRequest(user, "pw", head);
    ASSERT_EQ(request.size(), 300u);
    EXPECT_EQ(exchange(daemon_->port(), request), "ERROR,VPN_INSTANCE_NOT_RUNNING\n");
    EXPECT_NE(daemon_->output().find("We have username=[" + user + "]"), std::string::npos);
    const std::vector<std::string> expected{"--verb",
                                            "3",
                                            "--remote",
                                            "vpn.example.net",
                                            "1194",
                                            "--proto",
                                            "udp",
                                            "--ca",
                                            "keys/ca.crt",
                                            std::string(84, 'h'),
                                            "--auth-nocache",
                                            "--auth-user-pass",
                                            "--management",
                                            (directories_.runtimeDirectory() / "management").string(),
                                            "unix",
                                            "stdin",
                                            "--management-client",
                                            "--management-query-passwords",
                                            "--management-up-down",
                                            "--float",
                                            "--config",
                                            (directory_ / "client.ovpn").string()};
    EXPECT_EQ(launchArguments(), expected);
}

TEST_F(ConnectRequestTest, ARequestWithoutHeadUsesTheLastAcceptedOne) {
    startDaemonWithProgram("record_launch", "line");
    EXPECT_EQ(exchange(daemon_->port(), connectRequest("u", "p", "--verb 1")),
              "ERROR,VPN_INSTANCE_NOT_RUNNING\n");
    // What follows is the last launch's.
    std::filesystem::remove(directories_.runtimeDirectory() / "launch-record");
    EXPECT_EQ(exchange(daemon_->port(), connectRequest("u\x02", "p", "--verb 2")),
              "ERROR,VPN_CREDENTIALS_REJECTED\n");
    EXPECT_EQ(exchange(daemon_->port(), connectRequest("u", "p", "--verb 4 --plugin x.so")),
              "ERROR,VPN_CMDLINE_REJECTED\n");
    EXPECT_EQ(exchange(daemon_->port(), "CONNECT~~~~logonname=u~~~~pass=p~~\n"),
              "ERROR,VPN_INSTANCE_NOT_RUNNING\n");
    const auto arguments = launchArguments();
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 3),
              (std::vector<std::string>{"--verb", "1", "--auth-nocache"}));
}

TEST_F(ConnectRequestTest, AMissingProgramIsReportedBeforeAnythingIsTaken) {
    testsupport::writeFile(directory_ / "client.ovpn", "");
    startDaemon();
    ASSERT_TRUE(daemon_->waitUntilListening());
    EXPECT_EQ(exchange(daemon_->port(), connectRequest("u", "p", "--verb 3")),
              "ERROR,VPN_PROGRAM_NOT_EXIST\n");
    EXPECT_TRUE(daemon_->waitForOutput("sanitory check fails", 10s));
    EXPECT_EQ(daemon_->output().find("We have username"), std::string::npos);
}

}  // namespace
