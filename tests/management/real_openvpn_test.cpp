// The management client against Debian's OpenVPN: dialogue, states, disconnect, long credentials.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_fixture.h"
#include "platform/management_listener.h"
#include "support/e2e_real_openvpn.h"
#include "support/temp_dir.h"

extern char** environ;

namespace managementtest {
namespace {

constexpr const char* kOpenVpn = testsupport::kRealOpenvpn;

// A stock OpenVPN whose management client connects to the socket `management` in the
// directory (which must be listening), waiting for the hold release, with no peer to reach and no tunnel
// device. It runs as a copy under another name, so that the suites that look for and kill "openvpn" processes
// leave it alone.
class RealOpenVpn {
public:
    RealOpenVpn(const testsupport::TempDir& directory, const std::vector<std::string>& moreArguments = {}) {
        const auto program = directory / "mgmt-probe-vpn";
        std::filesystem::copy_file(kOpenVpn, program);
        testsupport::writeFile(directory / "management.pw", std::string(kManagementPassword) + "\n", 0600);
        const std::string passwordFile = (directory / "management.pw").string();
        const std::string socketPath = (directory / "management").string();
        std::vector<const char*> arguments{"mgmt-probe-vpn",
                                           "--management",
                                           socketPath.c_str(),
                                           "unix",
                                           passwordFile.c_str(),
                                           "--management-client",
                                           "--management-hold",
                                           "--dev",
                                           "null",
                                           "--remote",
                                           "127.0.0.1",
                                           "1",
                                           "--proto",
                                           "udp",
                                           "--verb",
                                           "3"};
        for (const auto& argument : moreArguments) {
            arguments.push_back(argument.c_str());
        }
        arguments.push_back(nullptr);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(arguments.data()),
                          environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
    }

    ~RealOpenVpn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    pid_t pid() const { return pid_; }

    // Reads OpenVPN's output until a line holds the text; false at its end or after 10 s.
    bool waitForOutput(std::string_view text) {
        while (output_text_.find(text) == std::string::npos) {
            pollfd entry{output_, POLLIN, 0};
            char buffer[4096];
            if (::poll(&entry, 1, 10000) != 1) {
                return false;
            }
            const ssize_t count = ::read(output_, buffer, sizeof(buffer));
            if (count <= 0) {
                return false;
            }
            output_text_.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }

    bool isRunning() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // True when the process ended within 10 s.
    bool waitForExit() {
        for (int tries = 0; tries < 1000; ++tries) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string output_text_;
};

class RealOpenVpnTest : public ConnectionTest {
protected:
    void SetUp() override {
        if (const auto reason = testsupport::realOpenvpnProgramUnavailable()) {
            GTEST_SKIP() << *reason;
        }
        ConnectionTest::SetUp();
    }

    // OpenVPN started once the service's side listens for its management connection.
    std::unique_ptr<RealOpenVpn> startOpenVpn(const std::vector<std::string>& moreArguments = {}) {
        std::string problem;
        listener_ = platform::ManagementListener::open((directory_ / "management").string(), problem);
        EXPECT_TRUE(listener_) << problem;
        auto openVpn = std::make_unique<RealOpenVpn>(directory_, moreArguments);
        EXPECT_GT(openVpn->pid(), 0);
        return openVpn;
    }

    // connect(true), then OpenVPN's management connection is taken as the service takes it.
    void connectToOpenVpn(const RealOpenVpn& openVpn) {
        connection_->connect(true);
        listener_->acceptFrom(openVpn.pid(), [this](std::shared_ptr<platform::ManagementSocket> socket) {
            connection_->attachManagementSocket(std::move(socket));
        });
    }

    // A client that asks for the user name and password through the management interface
    // once released from its hold; the certificate authority is read only later.
    std::unique_ptr<RealOpenVpn> startOpenVpnAskingForCredentials() {
        return startOpenVpn({"--client", "--ca", "/dev/null", "--auth-user-pass", "--auth-nocache",
                             "--management-query-passwords"});
    }

    testsupport::TempDir directory_;
    std::shared_ptr<platform::ManagementListener> listener_;
};

TEST_F(RealOpenVpnTest, DialogueStateReportsAndDisconnect) {
    const auto openVpnProcess = startOpenVpn();
    ASSERT_FALSE(HasFailure());
    RealOpenVpn& openVpn = *openVpnProcess;

    // Released from its hold, OpenVPN moves on to ASSIGN_IP. It reports that as a state
    // notification, or, when the change came before "state on" took effect, only in its
    // reply to "state", which carries no ">STATE:" and so leaves the state as it was.
    // The wait ends once the line with that state has been handled.
    connectToOpenVpn(openVpn);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains(",ASSIGN_IP,,,,,,]"); }, 10s))
        << log_.joined();
    EXPECT_EQ(connection_->pid(), openVpn.pid());
    EXPECT_TRUE(connection_->isHookedup());
    EXPECT_EQ(connection_->state(), log_.contains(">>> >STATE:") ? "ASSIGN_IP" : "SLEEP");

    connection_->disconnectAndWait(true, true);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return connection_->isDisconnected(); }, 10s))
        << log_.joined();
    EXPECT_TRUE(openVpn.waitForOutput("SIGTERM[hard,] received, process exiting"));
    EXPECT_TRUE(openVpn.waitForExit());
    EXPECT_EQ(connection_->port(), 0u);
}

// Escaped to 255 bytes, a credential is still read as one command with one whole parameter.
TEST_F(RealOpenVpnTest, CredentialsAtTheParameterLimitAreTakenWhole) {
    const auto openVpn = startOpenVpnAskingForCredentials();
    ASSERT_FALSE(HasFailure());
    connection_->setCredential(std::string(127, '"') + "x",
                               platform::Secret(std::string(85, '\\') + std::string(85, 'p')));
    connectToOpenVpn(*openVpn);
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains("'Auth' password entered"); }, 10s))
        << log_.joined();
    EXPECT_TRUE(log_.contains(">>> SUCCESS: 'Auth' username entered")) << log_.joined();
    EXPECT_FALSE(log_.contains("Options error")) << log_.joined();
}

// OpenVPN empties its 1024-byte line buffer when a line overflows it and reads the rest as
// a new command: sent as it is, this user name ends OpenVPN through "signal SIGTERM".
TEST_F(RealOpenVpnTest, AUserNameThatWouldOverflowTheLineIsNeverReadAsACommand) {
    const auto openVpn = startOpenVpnAskingForCredentials();
    ASSERT_FALSE(HasFailure());
    connection_->setCredential(std::string(1008, 'A') + "signal SIGTERM #", platform::Secret("pw"));
    connectToOpenVpn(*openVpn);
    // The answer to the password line comes after whatever the lines before it caused.
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return log_.contains("'Auth' password entered"); }, 10s))
        << log_.joined();
    EXPECT_FALSE(log_.contains("SIGTERM")) << log_.joined();
    EXPECT_TRUE(openVpn->isRunning());
}

}  // namespace
}  // namespace managementtest
