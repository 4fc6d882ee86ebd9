#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"

#include "platform/child_process.h"
#include "tunnel/line_helpers.h"
#include "tunnel/split_at_blanks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tunnel {
namespace {

struct HeadCase {
    const char* name;
    std::string head;
    std::optional<std::string> refused;
    bool holdsControlCharacter = false;
};

void PrintTo(const HeadCase& entry, std::ostream* out) {
    *out << entry.name;
}

class CommandLinePolicyTest : public testing::TestWithParam<HeadCase> {};

TEST_P(CommandLinePolicyTest, RefusesControlCharactersButTheTabAndTheFirstOptionTheClientMayNotGive) {
    EXPECT_EQ(commandLineHoldsControlCharacter(GetParam().head), GetParam().holdsControlCharacter);
    EXPECT_EQ(rejectedCommandLineOption(GetParam().head), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, CommandLinePolicyTest,
    testing::Values(
        // Options for the tunnel itself pass.
        HeadCase{"Verbosity", "--verb 3", std::nullopt},
        HeadCase{"Remote", "--remote host 1194", std::nullopt},
        HeadCase{"Protocol", "--proto udp", std::nullopt}, HeadCase{"Empty", "", std::nullopt},
        HeadCase{"NullText", "(null)", std::nullopt},
        HeadCase{"ScriptNameAsParameter", "--remote up 1194", std::nullopt},
        HeadCase{"SimilarName", "--updown 3", std::nullopt},
        HeadCase{"TabInsideThePiece", "--up\t/bin/sh", std::nullopt},
        HeadCase{"ProxyAskingThroughManagement", "--http-proxy proxy 8080 auto basic", std::nullopt},
        HeadCase{"ProxyWithoutCredentials", "--http-proxy proxy 8080", std::nullopt},
        HeadCase{"SocksWithoutCredentials", "--socks-proxy proxy 1080", std::nullopt},
        HeadCase{"PortShareWithoutDirectory", "--port-share web 443", std::nullopt},
        // Each kind of refused option, wherever it stands.
        HeadCase{"Script", "--up /tmp/x.sh", "--up"},
        HeadCase{"ScriptAfterOthers", "--verb 3 --remote host 1194 --route-up /tmp/x", "--route-up"},
        HeadCase{"FirstOfTwo", "--daemon --up x", "--daemon"},
        HeadCase{"ScriptStage", "--script-security 2", "--script-security"},
        HeadCase{"OptionThroughSetenv", "--setenv opt config /tmp/x", "--setenv"},
        HeadCase{"Plugin", "--plugin /tmp/evil.so", "--plugin"},
        HeadCase{"CryptoEngine", "--engine /tmp/evil.so", "--engine"},
        HeadCase{"OtherConfiguration", "--config /tmp/other.ovpn", "--config"},
        HeadCase{"CredentialsFile", "--auth-user-pass /root/secret", "--auth-user-pass"},
        HeadCase{"ProxyCredentialsFile", "--http-proxy evil 8080 /etc/shadow", "--http-proxy"},
        HeadCase{"ProxyCredentialsEmptyName", "--http-proxy evil 8080  basic", "--http-proxy"},
        HeadCase{"SocksCredentialsFile", "--socks-proxy evil 1080 /etc/shadow", "--socks-proxy"},
        HeadCase{"WorkingDirectory", "--cd /", "--cd"},
        HeadCase{"RootDirectory", "--chroot /tmp", "--chroot"},
        HeadCase{"LogFile", "--log /etc/passwd", "--log"},
        HeadCase{"Status", "--status /etc/x 1", "--status"},
        HeadCase{"DeviceNode", "--dev-node /dev/sda", "--dev-node"},
        HeadCase{"PortShareDirectory", "--port-share web 443 /etc", "--port-share"},
        HeadCase{"Management", "--management 0.0.0.0 7505", "--management"},
        HeadCase{"ManagementFamily", "--management-client", "--management-client"},
        HeadCase{"ManagementHold", "--management-hold", "--management-hold"},
        // Forms of a name.
        HeadCase{"ValueAfterEquals", "--config=/tmp/x", "--config=/tmp/x"},
        HeadCase{"NameEndsAtAZeroByte", std::string("--config\0x /tmp/x", 16), std::string("--config\0x", 10),
                 true},
        // Control characters, which would reach the log lines that show the head.
        HeadCase{"NonAscii", "--remote h\xC3\xA9te 1194", std::nullopt},
        HeadCase{"LineFeed", "--verb 3\nlaunch argu:[forged]", std::nullopt, true},
        HeadCase{"CarriageReturn", "--verb 3\r", std::nullopt, true},
        HeadCase{"Escape", "--verb 3 \x1b[2K", std::nullopt, true},
        HeadCase{"UnitSeparator", "--verb\x1F", std::nullopt, true},
        HeadCase{"Delete", "--up\x7F /tmp/x", std::nullopt, true},
        HeadCase{"ControlCharacterAndRefusedOption", "--up /tmp/x\r\n", "--up", true}),
    [](const testing::TestParamInfo<HeadCase>& caseInfo) { return caseInfo.param.name; });

std::optional<std::filesystem::path> installedOpenVpn() {
    for (const char* path : {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn", "/usr/bin/openvpn"}) {
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Everything OpenVPN writes when started with these arguments.
std::string outputOfOpenVpn(const std::filesystem::path& program, const std::string& arguments) {
    auto launch = platform::launchChildProcess(program.string(), splitAtBlanks(arguments), "/");
    EXPECT_TRUE(launch.child.has_value()) << launch.failure;
    if (!launch.child) {
        return "";
    }
    launch.child->standardInput.closeFile();
    std::string output;
    for (std::string line = readLine(launch.child->standardOutput); !line.empty();
         line = readLine(launch.child->standardOutput)) {
        output += line + "\n";
    }
    ::waitpid(launch.child->processId, nullptr, 0);
    return output;
}

// The policy compares names exactly, as OpenVPN does: forms that pass it must be ones OpenVPN
// itself does not take for the refused option.
TEST(CommandLinePolicyOpenVpnTest, FormsThatPassAreUnknownToOpenVpnItself) {
    const auto openVpn = installedOpenVpn();
    if (!openVpn) {
        GTEST_SKIP() << "OpenVPN is not installed";
    }
    for (const std::string head :
         {"--CONFIG /dev/null", "--config\t/dev/null", "---config /dev/null", "--Up x"}) {
        ASSERT_EQ(rejectedCommandLineOption(head), std::nullopt) << head;
        EXPECT_NE(outputOfOpenVpn(*openVpn, head + " --dev null").find("Unrecognized option"),
                  std::string::npos)
            << head;
    }
}

struct CredentialsCase {
    const char* name;
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool acceptable;
};

void PrintTo(const CredentialsCase& entry, std::ostream* out) {
    *out << entry.name;
}

class CredentialsCheckTest : public testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsCheckTest, RefusesControlCharactersInEither) {
    EXPECT_EQ(credentialsAcceptable(GetParam().username, GetParam().password), GetParam().acceptable);
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialsCheckTest,
                         testing::Values(CredentialsCase{"Absent", std::nullopt, std::nullopt, true},
                                         CredentialsCase{"Plain", "bob", "pa ss~word!", true},
                                         CredentialsCase{"NonAscii", "j\xC3\xBCrgen", "\xE2\x82\xAC", true},
                                         CredentialsCase{"EmptyTexts", "", "", true},
                                         CredentialsCase{"NewlineInName", "bob\nhold release", "pw", false},
                                         CredentialsCase{"CarriageReturnInPassword", "bob", "pw\r", false},
                                         CredentialsCase{"TabInPassword", "bob", "p\tw", false},
                                         CredentialsCase{"ZeroByte", std::string("b\0b", 3), "pw", false},
                                         CredentialsCase{"UnitSeparator", "bob", "\x1F", false},
                                         CredentialsCase{"Delete", "\x7F", std::nullopt, false}),
                         [](const testing::TestParamInfo<CredentialsCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

}  // namespace
}  // namespace tunnel
