// The option table and refusals, kept complete against the installed OpenVPN's help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "support/e2e_real_openvpn.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"
#include "tunnel/kept/line_helpers.h"
#include "tunnel/openvpn_options.h"
#include "tunnel/split_at_blanks.h"

namespace tunnel {
namespace {

struct HeadCase {
    const char* name;
    std::string head;
    std::optional<std::string> refused;  // the piece refused
    std::string_view reasonHolds = {};   // a word of the stated reason
    bool holdsControlCharacter = false;
};

void PrintTo(const HeadCase& entry, std::ostream* out) {
    *out << entry.name;
}

class CommandLinePolicyTest : public testing::TestWithParam<HeadCase> {};

TEST_P(CommandLinePolicyTest, RefusesControlCharactersButTheTabAndTheFirstOptionTheClientMayNotGive) {
    const HeadCase& entry = GetParam();
    EXPECT_EQ(commandLineHoldsControlCharacter(entry.head), entry.holdsControlCharacter);
    const auto refusal = rejectedCommandLineOption(entry.head);
    ASSERT_EQ(refusal.has_value(), entry.refused.has_value()) << (refusal ? refusal->option : "");
    if (refusal) {
        EXPECT_EQ(refusal->option, *entry.refused);
        EXPECT_NE(refusal->reason.find(entry.reasonHolds), std::string_view::npos) << refusal->reason;
    }
}

constexpr std::string_view outside = "outside the installation directory";
constexpr std::string_view unknown = "not in the option table";

INSTANTIATE_TEST_SUITE_P(
    Heads, CommandLinePolicyTest,
    testing::Values(
        // What a VPN client is for passes.
        HeadCase{"Verbosity", "--verb 3", std::nullopt},
        HeadCase{"Remote", "--remote host 1194", std::nullopt},
        HeadCase{"Protocol", "--proto udp", std::nullopt}, HeadCase{"Empty", "", std::nullopt},
        HeadCase{"NullText", "(null)", std::nullopt},
        HeadCase{"ScriptNameAsParameter", "--remote up 1194", std::nullopt},
        HeadCase{"Routes",
                 "--route 10.0.0.0 255.0.0.0 --route-ipv6 fd00::/8 --redirect-gateway def1 bypass-dhcp",
                 std::nullopt},
        HeadCase{"Dns",
                 "--dhcp-option DNS 10.0.0.1 --dns server 0 address 10.0.0.1 --pull-filter ignore route",
                 std::nullopt},
        HeadCase{"Timers", "--keepalive 10 60 --ping 10 --ping-restart 60 --connect-retry 2 30",
                 std::nullopt},
        HeadCase{"Ciphers", "--data-ciphers AES-256-GCM:CHACHA20-POLY1305 --cipher AES-256-GCM --auth SHA256",
                 std::nullopt},
        HeadCase{"PeerChecks", "--remote-cert-tls server --verify-x509-name vpn.example.net name",
                 std::nullopt},
        HeadCase{"ClientBasics", "--client --dev tun --nobind --persist-key --persist-tun", std::nullopt},
        HeadCase{"ProxyAskingThroughManagement", "--http-proxy proxy 8080 auto basic", std::nullopt},
        HeadCase{"ProxyWithoutCredentials", "--http-proxy proxy 8080", std::nullopt},
        HeadCase{"SocksWithoutCredentials", "--socks-proxy proxy 1080", std::nullopt},
        HeadCase{"SocksAskingThroughManagement", "--socks-proxy proxy 1080 stdin", std::nullopt},
        HeadCase{"PortShareWithoutDirectory", "--port-share web 443", std::nullopt},
        // Files read inside the installation directory pass.
        HeadCase{"CaInside", "--ca ca.crt", std::nullopt},
        HeadCase{"KeyPairInSubdirectory", "--cert keys/client.crt --key ./keys/client.key", std::nullopt},
        HeadCase{"TlsAuthWithDirection", "--tls-auth ta.key 1", std::nullopt},
        HeadCase{"TlsCryptV2WithMode", "--tls-crypt-v2 keys/v2.key force-cookie", std::nullopt},
        HeadCase{"CrlDirectory", "--crl-verify crls dir", std::nullopt},
        HeadCase{"CaPath", "--capath certs --extra-certs chain.pem", std::nullopt},
        HeadCase{"InlineMarker", "--ca [[INLINE]]", std::nullopt},
        HeadCase{"DotsThatAreNotAComponent", "--ca ...crt --cert a..b/..c --key ..key", std::nullopt},
        // Files outside it are refused.
        HeadCase{"CaAbsolute", "--ca /etc/shadow", "--ca", outside},
        HeadCase{"KeyAbsolute", "--key /root/.ssh/id_rsa", "--key", outside},
        HeadCase{"ExtraCertsSendsTheFile", "--extra-certs /etc/ssl/private/server.pem", "--extra-certs",
                 outside},
        HeadCase{"DoubleSlash", "--pkcs12 //etc/shadow", "--pkcs12", outside},
        HeadCase{"DeviceNodeAsKey", "--verb 3 --tls-auth /dev/sda 1", "--tls-auth", outside},
        HeadCase{"CrlDirectoryAbsolute", "--crl-verify /etc dir", "--crl-verify", outside},
        HeadCase{"CaPathRoot", "--capath /", "--capath", outside},
        HeadCase{"ParentDirectory", "--ca ../ca.crt", "--ca", outside},
        HeadCase{"ParentAlone", "--capath ..", "--capath", outside},
        HeadCase{"ParentInTheMiddle", "--secret keys/../../etc/shadow", "--secret", outside},
        HeadCase{"ParentAtTheEnd", "--capath certs/..", "--capath", outside},
        HeadCase{"ParentInSecondParameter", "--crl-verify crl.pem ../dir", "--crl-verify", outside},
        HeadCase{"InsideThenOutside", "--ca ca.crt --cert /etc/shadow", "--cert", outside},
        // Names the table does not hold, and names that differ from a known one.
        HeadCase{"UnknownName", "--no-such-option 1", "--no-such-option", unknown},
        HeadCase{"SimilarName", "--updown 3", "--updown", unknown},
        HeadCase{"OtherCase", "--CA /etc/shadow", "--CA", unknown},
        HeadCase{"ThreeDashes", "---verb 3", "---verb", unknown},
        HeadCase{"DashesAlone", "--verb 3 --", "--", unknown},
        HeadCase{"TabInsideThePiece", "--up\t/bin/sh", "--up\t/bin/sh", unknown},
        // Each kind of refused option, wherever it stands.
        HeadCase{"Script", "--up /tmp/x.sh", "--up", "runs a program"},
        HeadCase{"ScriptAfterOthers", "--verb 3 --remote host 1194 --route-up /tmp/x", "--route-up"},
        HeadCase{"FirstOfTwo", "--daemon --up x", "--daemon", "lifecycle"},
        HeadCase{"ScriptStage", "--script-security 2", "--script-security", "scripts"},
        HeadCase{"OptionThroughSetenv", "--setenv opt config /tmp/x", "--setenv"},
        HeadCase{"Plugin", "--plugin /tmp/evil.so", "--plugin", "loads code"},
        HeadCase{"CryptoEngine", "--engine /tmp/evil.so", "--engine"},
        HeadCase{"OtherConfiguration", "--config /tmp/other.ovpn", "--config", "configuration"},
        HeadCase{"CredentialsFile", "--auth-user-pass /root/secret", "--auth-user-pass"},
        HeadCase{"CredentialsFileInside", "--auth-user-pass client.ovpn", "--auth-user-pass"},
        HeadCase{"ProxyCredentialsFile", "--http-proxy evil 8080 /etc/shadow", "--http-proxy", "credentials"},
        HeadCase{"ProxyCredentialsFileInside", "--http-proxy evil 8080 client.ovpn", "--http-proxy"},
        HeadCase{"ProxyCredentialsEmptyName", "--http-proxy evil 8080  basic", "--http-proxy"},
        HeadCase{"SocksCredentialsFile", "--socks-proxy evil 1080 /etc/shadow", "--socks-proxy"},
        HeadCase{"WorkingDirectory", "--cd /", "--cd", "directory"},
        HeadCase{"RootDirectory", "--chroot /tmp", "--chroot"},
        HeadCase{"LogFile", "--log /etc/passwd", "--log", "writes"},
        HeadCase{"MemoryStatistics", "--memstats /some/root-owned/file --verb 3", "--memstats", "writes"},
        HeadCase{"MemoryStatisticsInside", "--memstats stats", "--memstats", "writes"},
        HeadCase{"Status", "--status /etc/x 1", "--status"},
        HeadCase{"DeviceNode", "--dev-node /dev/sda", "--dev-node"},
        HeadCase{"PortShareDirectory", "--port-share web 443 /etc", "--port-share", "writes"},
        HeadCase{"Management", "--management 0.0.0.0 7505", "--management", "management"},
        HeadCase{"ManagementClient", "--management-client", "--management-client"},
        HeadCase{"ManagementHold", "--management-hold", "--management-hold"},
        HeadCase{"OtherUser", "--user nobody", "--user", "user"},
        HeadCase{"Standalone", "--show-gateway", "--show-gateway", "standalone"},
        HeadCase{"Removed", "--key-method 2", "--key-method", "removed"},
        // The "--name=value" form: the name ends at "=", the value is the first parameter.
        HeadCase{"AllowedWithEquals", "--verb=3", std::nullopt},
        HeadCase{"InsideWithEquals", "--ca=ca.crt", std::nullopt},
        HeadCase{"ValueAfterEquals", "--config=/tmp/x", "--config=/tmp/x", "configuration"},
        HeadCase{"AbsoluteAfterEquals", "--ca=/etc/shadow", "--ca=/etc/shadow", outside},
        HeadCase{"ParentAfterEquals", "--ca=../x", "--ca=../x", outside},
        HeadCase{"ProxyFileWithEquals", "--http-proxy=evil 8080 /etc/shadow", "--http-proxy=evil"},
        HeadCase{"UnknownWithEquals", "--nosuch=1", "--nosuch=1", unknown},
        // A zero byte ends the argument the program receives.
        HeadCase{"NameEndsAtAZeroByte", std::string("--config\0x /tmp/x", 16), std::string("--config\0x", 10),
                 "configuration", true},
        HeadCase{"ParameterEndsAtAZeroByte", std::string("--ca ..\0/x", 10), "--ca", outside, true},
        // Control characters, which would reach the log lines that show the head.
        HeadCase{"NonAscii", "--remote h\xC3\xA9te 1194", std::nullopt},
        HeadCase{"LineFeed", "--verb 3\nlaunch argu:[forged]", std::nullopt, {}, true},
        HeadCase{"CarriageReturn", "--verb 3\r", std::nullopt, {}, true},
        HeadCase{"Escape", "--verb 3 \x1b[2K", std::nullopt, {}, true},
        HeadCase{"UnitSeparator", "--verb\x1F", "--verb\x1F", unknown, true},
        HeadCase{"Delete", "--up\x7F /tmp/x", "--up\x7F", unknown, true},
        HeadCase{"ControlCharacterAndRefusedOption", "--up /tmp/x\r\n", "--up", {}, true}),
    [](const testing::TestParamInfo<HeadCase>& caseInfo) { return caseInfo.param.name; });

TEST(OpenVpnOptionTableTest, HoldsEachNameOnceWithWhatItsUseNeeds) {
    std::set<std::string_view> names;
    for (const OpenVpnOption& option : openVpnOptions()) {
        EXPECT_TRUE(names.insert(option.name).second) << "twice: " << option.name;
        EXPECT_FALSE(option.name.starts_with("-") ||
                     option.name.find_first_of("= \t") != std::string_view::npos)
            << option.name;
        const bool refusedSometimes =
            option.use == OptionUse::refused || option.use == OptionUse::refusedWithFileParameter;
        EXPECT_EQ(option.reason != RefusalReason::none, refusedSometimes) << option.name;
        EXPECT_EQ(option.fileParameter != 0, option.use == OptionUse::refusedWithFileParameter)
            << option.name;
    }
}

bool runsInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// Everything OpenVPN writes on its standard output when started with these arguments.
std::string outputOfOpenVpn(const std::string& arguments) {
    auto launch = platform::launchChildProcess(testsupport::kRealOpenvpn, splitAtBlanks(arguments), "/");
    EXPECT_TRUE(launch.child.has_value()) << launch.failure;
    if (!launch.child) {
        return "";
    }
    launch.child->standardInput.closeFile();
    constexpr std::uint32_t chunk = 4096;
    std::string output;
    for (std::string part = readDataWithSize(launch.child->standardOutput, chunk);;
         part = readDataWithSize(launch.child->standardOutput, chunk)) {
        output += part;
        if (part.size() < chunk) {
            break;
        }
    }
    ::waitpid(launch.child->processId, nullptr, 0);
    return output;
}

// Tests against Debian's OpenVPN. CI installs it: there, a missing OpenVPN fails.
class InstalledOpenVpnTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::filesystem::exists(testsupport::kRealOpenvpn)) {
            return;
        }
        if (runsInCi()) {
            FAIL() << "OpenVPN is not installed (" << testsupport::kRealOpenvpn
                   << " missing), and CI installs it";
        }
        GTEST_SKIP() << "OpenVPN is not installed (" << testsupport::kRealOpenvpn << " missing)";
    }
};

// The policy reads a name as the table holds it. Forms it refuses as unknown are unknown to
// OpenVPN too (it compares names exactly), and the "--name=value" forms that it judges by the
// name before "=" are ones OpenVPN does not take at all.
TEST_F(InstalledOpenVpnTest, FormsThePolicyReadsItsOwnWayAreUnknownToOpenVpnItself) {
    for (const std::string head :
         {"--CONFIG /dev/null", "--config\t/dev/null", "---config /dev/null", "--Up x"}) {
        ASSERT_TRUE(rejectedCommandLineOption(head).has_value()) << head;
        EXPECT_NE(outputOfOpenVpn(head + " --dev null").find("Unrecognized option"), std::string::npos)
            << head;
    }
    for (const std::string head : {"--verb=3", "--ca=ca.crt", "--remote=host"}) {
        ASSERT_EQ(rejectedCommandLineOption(head), std::nullopt) << head;
        EXPECT_NE(outputOfOpenVpn(head + " --dev null").find("Unrecognized option"), std::string::npos)
            << head;
    }
}

// The option a line of `openvpn --help` begins with ("--name ..."), or none.
std::optional<std::string> optionOpeningHelpLine(std::string_view line) {
    if (!line.starts_with("--") || line.size() < 3 || !std::isalnum(static_cast<unsigned char>(line[2]))) {
        return std::nullopt;
    }
    const auto end = std::find_if(line.begin() + 2, line.end(), [](char character) {
        return !std::isalnum(static_cast<unsigned char>(character)) && character != '-';
    });
    return std::string(line.begin() + 2, end);
}

// Each option of `openvpn --help` with the text that describes it (all its entries).
std::map<std::string, std::string> helpEntries(const std::string& help) {
    std::map<std::string, std::string> entries;
    std::string* current = nullptr;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (const auto name = optionOpeningHelpLine(line)) {
            current = &entries[*name];
        } else if (line.empty() ||
                   !(line.starts_with(' ') || line.starts_with('\t') || line.starts_with(':'))) {
            current = nullptr;  // a blank line or a section heading ends the entry
        }
        if (current != nullptr) {
            *current += line + "\n";
        }
    }
    return entries;
}

TEST_F(InstalledOpenVpnTest, TheTableHoldsEveryOptionOfTheHelp) {
    const auto entries = helpEntries(outputOfOpenVpn("--help"));
    ASSERT_GT(entries.size(), 200u) << "the help lists fewer options than OpenVPN 2.6 has";
    for (const auto& [name, text] : entries) {
        EXPECT_TRUE(findOpenVpnOption(name).has_value()) << "--" << name << " is not in the table:\n" << text;
    }
}

// Options whose help mentions a file, command, directory, node, program, provider, module or
// script, or says it writes or runs something, yet are allowed, each with why.
const std::map<std::string_view, std::string_view> reviewedAllowedOptions = {
    {"down-pre", "only moves the --down script, which a head cannot name, before the device closes"},
    {"up-delay", "only delays the device and the --up script, which a head cannot name"},
    {"up-restart", "only lets the --up and --down scripts, which a head cannot name, run on restarts"},
    {"ifconfig-noexec", "runs less: leaves the device's addresses to scripts a head cannot name"},
    {"route-noexec", "runs less: leaves the routes to a --route-up script a head cannot name"},
    {"redirect-gateway", "routes through OpenVPN's own route commands, as --route does"},
    {"explicit-exit-notify", "the command is a message sent to the peer"},
    {"push", "the execution is the peer's, of options this OpenVPN serves it"},
    {"fast-io", "writes packets to the device and the socket, no file"},
    {"mlock", "locks memory, so that nothing is written to disk"},
    {"persist-key", "keeps keys read once; names no file"},
    {"mute-replay-warnings", "silences log lines"},
    {"status-version", "only the format of the --status file, which a head cannot give"},
    {"ping-timer-rem", "runs a timer, not a program"},
    {"stale-routes-check", "runs a check of OpenVPN's own routing table, not a program"},
};

// The words of a text, in lower case: its runs of letters.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char character : std::string(text) + " ") {
        if (std::isalpha(static_cast<unsigned char>(character))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

// Whether an option's help shows a parameter or an effect of the kinds above. "config file"
// is the configuration the option stands in, not a parameter.
bool helpSuggestsFilesOrPrograms(const std::string& text) {
    static const std::set<std::string_view> suggestive = {
        "file",    "files",   "dir",      "directory", "directories", "cmd",       "command", "commands",
        "node",    "nodes",   "program",  "programs",  "provider",    "providers", "module",  "modules",
        "script",  "scripts", "write",    "writes",    "written",     "writing",   "run",     "runs",
        "running", "execute", "executes", "executed",  "executing",   "execution"};
    const std::vector<std::string> words = wordsOf(text);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const bool partOfConfigFile = (words[index] == "file" && index > 0 && words[index - 1] == "config");
        if (suggestive.contains(words[index]) && !partOfConfigFile) {
            return true;
        }
    }
    return false;
}

TEST_F(InstalledOpenVpnTest, OptionsWhoseHelpMentionsFilesOrProgramsAreRefusedOrConfined) {
    const auto entries = helpEntries(outputOfOpenVpn("--help"));
    ASSERT_FALSE(entries.empty());
    for (const auto& [name, text] : entries) {
        const auto option = findOpenVpnOption(name);
        if (!option || !helpSuggestsFilesOrPrograms(text) || option->use != OptionUse::allowed) {
            continue;
        }
        EXPECT_TRUE(reviewedAllowedOptions.contains(name))
            << "--" << name << " is allowed, but its help reads:\n"
            << text;
    }
    for (const auto& [name, reason] : reviewedAllowedOptions) {
        const auto option = findOpenVpnOption(name);
        EXPECT_TRUE(option && option->use == OptionUse::allowed)
            << "--" << name << " is reviewed but not allowed";
        EXPECT_TRUE(entries.contains(std::string(name)) &&
                    helpSuggestsFilesOrPrograms(entries.at(std::string(name))))
            << "--" << name << " is reviewed, but its help no longer mentions files or programs";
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
                                         CredentialsCase{"Latin1", "j\xC3\xBCrgen", "\xC3\xBF\xC2\xA0", true},
                                         // Outside ISO Latin-1 nothing could be sent.
                                         CredentialsCase{"EuroSignInPassword", "bob", "\xE2\x82\xAC", false},
                                         CredentialsCase{"FirstBeyondLatin1InName", "\xC4\x80", "pw", false},
                                         CredentialsCase{"EmojiInPassword", "bob", "\xF0\x9F\x94\x92", false},
                                         CredentialsCase{"LineSeparatorInName",
                                                         "a\xE2\x80\xA8"
                                                         "b",
                                                         "pw", false},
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
