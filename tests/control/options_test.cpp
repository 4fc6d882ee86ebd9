// The daemon's options: built-in values kept, overrides taken, bad values refused.
#include "control/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/e2e_processes.h"

namespace control {
namespace {

using Outcome = ParsedOptions::Outcome;

// Feeds argument lists to applyOptions and checks the outcome it returns and the
// platform::Settings it changes in place. A new Settings holds the built-in values, so a test sees
// what its own arguments changed. Bad arguments give Outcome::invalid with an error text, while
// --help and --version have outcomes of their own that tell the caller not to run. Relative
// directories are turned into absolute ones on the way. One test goes further and starts the built
// daemon to read the version it prints.
TEST(OptionsTest, NoOptionsKeepEveryBuiltInValue) {
    platform::Settings settings;
    EXPECT_EQ(applyOptions({}, settings).outcome, Outcome::run);
    EXPECT_EQ(settings.controlPort, 8848);
    EXPECT_EQ(settings.listenAddress, "127.0.0.1");
    EXPECT_EQ(settings.listenAddressIpv6, "::1");
    EXPECT_EQ(settings.allowedGroup, std::nullopt);
    EXPECT_EQ(settings.rememberedUsers, 64u);
    EXPECT_EQ(settings.managementSocket, "/run/quillwort/management");
    EXPECT_EQ(settings.installDirectory, "/usr/local/etc/openvpn/quillwort");
    EXPECT_EQ(settings.programName, "openvpn");
    EXPECT_EQ(settings.runtimeDirectory, "/run/quillwort");
    EXPECT_EQ(settings.connectTimeLimit, std::chrono::seconds(33));
    EXPECT_EQ(settings.disconnectHold, std::chrono::seconds(5));
    EXPECT_EQ(settings.tunnelEndGrace, std::chrono::seconds(10));
    EXPECT_EQ(settings.acceptRetryDelay, std::chrono::milliseconds(100));
    EXPECT_FALSE(settings.logToStderr);
    EXPECT_FALSE(settings.debugEnabled);
    EXPECT_EQ(settings.serviceUser, std::nullopt);
    EXPECT_EQ(settings.systemBusAddress, "unix:path=/run/dbus/system_bus_socket");
}

TEST(OptionsTest, OptionsOverrideTheirValues) {
    platform::Settings settings;
    // The two flags stand between options with values, so a flag that took the next argument as
    // its value would upset what follows.
    const auto parsed =
        applyOptions({"--port", "9000", "--management-socket", "/run/q/m", "--install-dir", "/opt/q",
                      "--program-name", "ovpn", "--time-scale", "0.01", "--log-stderr", "--debug",
                      "--allow-group", "vpnusers", "--user", "quillwort", "--system-bus", "unix:path=/tmp/b"},
                     settings);
    EXPECT_EQ(parsed.outcome, Outcome::run);
    EXPECT_EQ(settings.controlPort, 9000);
    EXPECT_EQ(settings.managementSocket, "/run/q/m");
    EXPECT_EQ(settings.installDirectory, "/opt/q");
    EXPECT_EQ(settings.programName, "ovpn");
    // The time scale multiplies the built-in limits: 33 s times 0.01 is 330 ms.
    EXPECT_EQ(settings.connectTimeLimit, std::chrono::milliseconds(330));
    EXPECT_EQ(settings.oldInstanceExitLimit, std::chrono::milliseconds(50));
    // The 100 ms delay shrinks to 1 ms, the same factor applied to a value already in
    // milliseconds.
    EXPECT_EQ(settings.acceptRetryDelay, std::chrono::milliseconds(1));
    EXPECT_TRUE(settings.logToStderr);
    EXPECT_TRUE(settings.debugEnabled);
    EXPECT_EQ(settings.allowedGroup, "vpnusers");
    EXPECT_EQ(settings.serviceUser, "quillwort");
    EXPECT_EQ(settings.systemBusAddress, "unix:path=/tmp/b");
}

TEST(OptionsTest, RefusesWhatItCannotTake) {
    // The refused values include the first port above the range, a number with text after it, and
    // a scale of 0. The socket path has 1 + 107 = 108 characters; a Unix socket address on Linux
    // has 108 bytes for it, and the closing zero needs one of them.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},
        {"--port"},
        {"--port", "65536"},
        {"--port", "12x"},
        {"--port", "-1"},
        {"--install-dir", ""},
        {"--program-name", "a/b"},
        {"--time-scale", "0"},
        {"--time-scale", "abc"},
        {"--allow-group", ""},
        {"--allow-group"},
        {"--user", ""},
        {"--user"},
        {"--management-socket", "/" + std::string(107, 'm')},
        {"--runtime-dir", "/" + std::string(100, 'r')}};
    for (const auto& arguments : refused) {
        // A new object for each list, so that nothing taken from one list can affect the next.
        platform::Settings settings;
        const auto parsed = applyOptions(arguments, settings);
        EXPECT_EQ(parsed.outcome, Outcome::invalid) << arguments.front();
        EXPECT_FALSE(parsed.error.empty());
    }
    platform::Settings settings;
    EXPECT_EQ(applyOptions({"--help"}, settings).outcome, Outcome::help);
    // The valid port before it does not turn the outcome into run: --version still decides.
    EXPECT_EQ(applyOptions({"--port", "1", "--version"}, settings).outcome, Outcome::version);
}

TEST(OptionsTest, TheDaemonTellsItsVersion) {
    // Runs the real program, so this also covers how main acts on the version outcome, which
    // applyOptions alone cannot show.
    const auto run =
        testsupport::runCommand({QUILLWORTD_PATH, "--version"}, std::filesystem::temp_directory_path());
    EXPECT_EQ(run.status, 0);
    const std::string_view prefix = "quillwortd ";
    // Must stop the test on failure, because the next line cuts off the prefix and the newline by
    // length. For "quillwortd 0.1.0\n" that is 17 - 11 - 1 = 5 characters, "0.1.0".
    ASSERT_TRUE(run.output.starts_with(prefix) && run.output.ends_with("\n")) << run.output;
    const std::string version = run.output.substr(prefix.size(), run.output.size() - prefix.size() - 1);
    EXPECT_FALSE(version.empty());
    // Finding no other character means that the version consists of digits and dots.
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

// The tunnel program is started in the installation directory, where a relative path no
// longer leads to it.
TEST(OptionsTest, ARelativeInstallDirectoryIsMadeAbsolute) {
    platform::Settings settings;
    // The test creates neither directory: "some/.." is removed from the path as text, which leaves
    // "install" under the current directory.
    ASSERT_EQ(applyOptions({"--install-dir", "some/../install"}, settings).outcome, Outcome::run);
    EXPECT_EQ(settings.installDirectory, (std::filesystem::current_path() / "install").string());
}

// The runtime directory is made absolute; an empty or missing value is refused.
TEST(OptionsTest, TheRuntimeDirectoryIsAbsolute) {
    // An absolute path is kept as it is, and a relative one is joined to the current directory
    // with its ".." resolved.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--runtime-dir", "/run/q2"}, "/run/q2"},
        {{"--runtime-dir", "rel/../run"}, (std::filesystem::current_path() / "run").string()},
    };
    for (const auto& [arguments, runtimeDirectory] : cases) {
        platform::Settings settings;
        ASSERT_EQ(applyOptions(arguments, settings).outcome, Outcome::run) << arguments.back();
        EXPECT_EQ(settings.runtimeDirectory, runtimeDirectory);
    }
    // The first element names its type so that the type of the list can be deduced; the other two
    // are converted to it.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--runtime-dir", ""}, {"--runtime-dir"}, {"--trace-file", "/run/q/log"}}) {
        platform::Settings settings;
        EXPECT_EQ(applyOptions(refused, settings).outcome, Outcome::invalid) << refused.front();
    }
}

// The process table keeps 15 bytes of a command name; a longer name would never be found.
TEST(OptionsTest, AProgramNameMustFitTheProcessTable) {
    platform::Settings settings;
    EXPECT_EQ(applyOptions({"--program-name", std::string(15, 'p')}, settings).outcome, Outcome::run);
    // The longest name allowed is stored whole. One byte more is refused rather than cut, so the
    // caller learns of it at once.
    EXPECT_EQ(settings.programName, std::string(15, 'p'));
    EXPECT_EQ(applyOptions({"--program-name", std::string(16, 'p')}, settings).outcome, Outcome::invalid);
}

}  // namespace
}  // namespace control
