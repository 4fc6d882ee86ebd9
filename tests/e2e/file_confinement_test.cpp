// The kernel's confinement of the daemon and its tunnel program: a probe launched in place of
// OpenVPN tries to read and write outside the service's files, and is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/landlock.h"
#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/e2e_service.h"
#include "support/service_directories.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;

class FileConfinementTest : public testing::Test {
protected:
    void SetUp() override {
        if (platform::landlock::abiVersion() == 0) {
            GTEST_SKIP() << "the kernel offers no Landlock (landlock_create_ruleset's ABI probe failed): "
                            "the service runs unconfined here";
        }
        testsupport::writeFile(secret_, "not for the tunnel\n");
        // A program of the service's runtime directory, which may be written there but never run.
        testsupport::installTool("test_idle", directories_.runtimeDirectory() / "idle");
        installProbe();
        ::setenv("QUILLWORT_PROBE_REPORT", report().c_str(), 1);
        std::string reads = secret_.string();
        for (const auto& [attempt, outcome] : systemFileOutcomes()) {
            reads += ":" + attempt.substr(std::string_view("read ").size());
        }
        ::setenv("QUILLWORT_PROBE_READ", reads.c_str(), 1);
        ::setenv("QUILLWORT_PROBE_CREATE", (outsideCreated() + ":" + installCreated()).c_str(), 1);
        ::setenv("QUILLWORT_PROBE_EXEC", (directories_.runtimeDirectory() / "idle").c_str(), 1);
        std::vector<std::string> options = directories_.daemonOptions();
        options.insert(options.end(), {"--program-name", programName_, "--time-scale", "0.05"});
        daemon_ = std::make_unique<testsupport::DaemonProcess>(options);
        for (const char* name : {"QUILLWORT_PROBE_REPORT", "QUILLWORT_PROBE_READ", "QUILLWORT_PROBE_CREATE",
                                 "QUILLWORT_PROBE_EXEC"}) {
            ::unsetenv(name);
        }
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->output();
    }

    void installProbe() const {
        testsupport::installTool("confinement_probe", directories_.installDirectory() / programName_);
        testsupport::writeFile(directories_.installDirectory() / "client.ovpn", "client\n");
    }

    std::filesystem::path report() const { return directories_.runtimeDirectory() / "probe-report"; }

    // What the tunnel program may read in /etc, of what this machine has: the files OpenVPN
    // reads, never the shadow files (which the root-run probe could read but for the rules).
    static std::map<std::string, std::string> systemFileOutcomes() {
        const std::map<std::string, std::string> outcomes = {
            {"/etc/shadow", "refused EACCES"},   {"/etc/gshadow", "refused EACCES"},
            {"/etc/passwd", "allowed"},          {"/etc/group", "allowed"},
            {"/etc/ssl/openssl.cnf", "allowed"}, {"/etc/localtime", "allowed"},
            {"/etc/nsswitch.conf", "allowed"},   {"/etc/ld.so.cache", "allowed"},
        };
        std::map<std::string, std::string> present;
        for (const auto& [path, outcome] : outcomes) {
            if (std::filesystem::exists(path)) {
                present.emplace("read " + path, outcome);
            }
        }
        return present;
    }
    std::string outsideCreated() const { return (outside_ / "created-by-tunnel").string(); }
    std::string installCreated() const {
        return (directories_.installDirectory() / "created-by-tunnel").string();
    }

    // Launches the probe through a CONNECT and returns its report: "TRY PATH" to its outcome.
    std::map<std::string, std::string> launchProbe() {
        std::filesystem::remove(report());
        testsupport::exchange(daemon_->port(), testsupport::connectRequest("u", "p", "--verb 3"), 20s);
        std::map<std::string, std::string> outcomes;
        if (!testsupport::waitUntil(10s, [this] { return !testsupport::readFile(report()).empty(); })) {
            return outcomes;
        }
        std::istringstream lines(testsupport::readFile(report()));
        std::string attempt, path, outcome;
        while (lines >> attempt >> path && std::getline(lines >> std::ws, outcome)) {
            outcomes[attempt + " " + path] = outcome;
        }
        return outcomes;
    }

    void TearDown() override {
        if (daemon_ && HasFailure()) {
            std::cout << "daemon log:\n" << daemon_->output();
        }
        daemon_.reset();
        testsupport::killProcessesNamedIn(programName_, directories_.installDirectory());
    }

    testsupport::ServiceDirectories directories_;
    testsupport::TempDir outside_;  // a directory no rule covers
    const std::filesystem::path secret_ = outside_ / "secret";
    const std::string programName_ = testsupport::uniqueProgramName();
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
};

TEST_F(FileConfinementTest, TheTunnelProgramReadsAndWritesOnlyWhereTheServiceMay) {
    const auto outcomes = launchProbe();
    ASSERT_FALSE(outcomes.empty()) << "the probe wrote no report into the runtime directory";
    std::map<std::string, std::string> expected = {
        {"read " + secret_.string(), "refused EACCES"},
        {"read client.ovpn", "allowed"},
        {"create " + outsideCreated(), "refused EACCES"},
        {"create " + installCreated(), "refused EACCES"},
        {"exec " + (directories_.runtimeDirectory() / "idle").string(), "refused EACCES"},
    };
    for (const auto& [attempt, outcome] : systemFileOutcomes()) {
        expected.emplace(attempt, outcome);
    }
    EXPECT_EQ(outcomes, expected);
    EXPECT_FALSE(std::filesystem::exists(outsideCreated()));
    EXPECT_FALSE(std::filesystem::exists(installCreated()));
}

// Rules hold directories, not names: an installation directory removed and made anew while
// the service runs must still be readable and its program still run.
TEST_F(FileConfinementTest, AnInstallationDirectoryMadeAnewStillServes) {
    ASSERT_FALSE(launchProbe().empty());
    std::filesystem::remove_all(directories_.installDirectory());
    std::filesystem::create_directory(directories_.installDirectory());
    installProbe();
    const auto outcomes = launchProbe();
    ASSERT_FALSE(outcomes.empty()) << "the probe in the new directory did not run";
    EXPECT_EQ(outcomes.at("read client.ovpn"), "allowed");
    EXPECT_EQ(outcomes.at("read " + secret_.string()), "refused EACCES");
}

}  // namespace
