// The control port, spoken to over real sockets of the real daemon binary.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/daemon_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DaemonProcess;
using testsupport::exchange;
using testsupport::TcpClient;

// A daemon with short time limits whose installation directory does not exist, so that a
// CONNECT stops at its first check.
class ControlPortTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.waitUntilListening()) << daemon_.output(); }

    testsupport::TempDir scratch_;
    DaemonProcess daemon_{{"--time-scale", "0.05", "--install-dir", (scratch_ / "missing").string()}};
};

// A daemon with the built-in request time limit (5 s), for tests whose clients must not meet
// it however busy the machine is.
class ControlPortAtBuiltInLimitsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.waitUntilListening()) << daemon_.output(); }

    DaemonProcess daemon_;
};

struct RequestCase {
    const char* name;
    std::string request;
    std::string reply;
};

void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlPortRequestTest : public ControlPortTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(ControlPortRequestTest, AnswersOneLineAndCloses) {
    EXPECT_EQ(exchange(daemon_.port(), GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlPortRequestTest,
    testing::Values(RequestCase{"disconnect_before_any_connect", "DISCONNECT\n", "OK\n"},
                    RequestCase{"disconnect_with_trailing_text", "DISCONNECT now\n", "OK\n"},
                    RequestCase{"lower_case_disconnect", "disconnect\n", "ERROR,UNKNOWN_COMMAND\n"},
                    RequestCase{"unknown_word", "HELLO\n", "ERROR,UNKNOWN_COMMAND\n"},
                    RequestCase{"empty_line", "\n", "ERROR,UNKNOWN_COMMAND\n"},
                    RequestCase{"invalid_utf8", "DISCONNECT\xff\xfe\n", "ERROR,UNKNOWN_COMMAND\n"},
                    RequestCase{"overlong_utf8", "DISCONNECT\xc0\xaf\n", "ERROR,UNKNOWN_COMMAND\n"},
                    RequestCase{"connect_with_more_letters_is_connect", "CONNECTX\n",
                                "ERROR,VPN_DIRECTORY_NOT_EXIST\n"},
                    RequestCase{"connect", "CONNECT~~~~logonname=u~~~~pass=p~~~~comdline=--verb 3~~\n",
                                "ERROR,VPN_DIRECTORY_NOT_EXIST\n"},
                    RequestCase{"bytes_after_the_newline_are_ignored", "DISCONNECT\nHELLO\n", "OK\n"}),
    [](const testing::TestParamInfo<RequestCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ControlPortAtBuiltInLimitsTest, JoinsARequestSentInPieces) {
    TcpClient client(daemon_.port());
    for (const char* piece : {"DIS", "CONN", "ECT", "\n"}) {
        ASSERT_TRUE(client.send(piece));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(client.readUntilClosed(5s), "OK\n");
}

TEST_F(ControlPortAtBuiltInLimitsTest, ClosesWithoutReplyWhenTheRequestCannotBeRead) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closeWriting;
    };
    const Case cases[] = {
        {"client closes before its newline", "DISCONN", true},
        {"newline after a zero byte is not seen", std::string("DISCONNECT\0\n", 12), true},
        {"2047 bytes without a newline", std::string(2047, 'A'), false},
        {"more than 2047 bytes without a newline", std::string(4000, 'A'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client(daemon_.port());
        ASSERT_TRUE(client.send(c.bytes));
        if (c.closeWriting) {
            client.shutdownWrite();
        }
        // Closed at once: well before the request time limit (5 s) would have run out.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.readUntilClosed(10s), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    }
    EXPECT_EQ(exchange(daemon_.port(), "DISCONNECT\n"), "OK\n");
}

TEST_F(ControlPortTest, ServesTheNextClientAfterASilentOne) {
    TcpClient silent(daemon_.port());
    ASSERT_TRUE(silent.connected());
    TcpClient next(daemon_.port());
    ASSERT_TRUE(next.send("DISCONNECT\n"));
    EXPECT_EQ(silent.readUntilClosed(5s), "");
    EXPECT_EQ(next.readUntilClosed(5s), "OK\n");
    EXPECT_TRUE(daemon_.waitForOutput("request incomplete", 30s));
}

// Clients that connect and send nothing, or only part of a line, hold no one else up: their
// bytes are gathered while other clients are served.
TEST(ControlPortReadingTest, SilentAndSlowClientsDelayNoOne) {
    DaemonProcess daemon;  // with the built-in request time limit of 5 s
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    std::vector<std::unique_ptr<TcpClient>> silent, slow;
    for (int index = 0; index < 4; ++index) {
        silent.push_back(std::make_unique<TcpClient>(daemon.port()));
        slow.push_back(std::make_unique<TcpClient>(daemon.port()));
        ASSERT_TRUE(slow.back()->send("DISCONN"));
    }
    // Answered before even one silent client's time limit (5 s) could have run out.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(daemon.port(), "DISCONNECT\n"), "OK\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

    for (auto& client : slow) {
        ASSERT_TRUE(client->send("ECT\n"));
        EXPECT_EQ(client->readUntilClosed(30s), "OK\n");
    }
    for (auto& client : silent) {
        EXPECT_TRUE(client->staysSilentFor(10ms));
    }
}

// CPU time the process has used so far (user and system), from /proc.
std::chrono::milliseconds cpuTimeOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) {  // utime, stime
            ticks += std::stol(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// The soft and hard limits on open files, as /proc shows them for a process.
std::pair<std::string, std::string> openFileLimitsOf(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string_view("Max open files").size()));
            std::pair<std::string, std::string> softAndHard;
            fields >> softAndHard.first >> softAndHard.second;
            return softAndHard;
        }
    }
    return {};
}

TEST(ControlPortReadingTest, RaisesItsDescriptorLimitToTheHardLimitAtStartAndLogsIt) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 64) {
        GTEST_SKIP() << "the hard limit on open files is too low to tell";
    }
    rlimit lowered = own;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    DaemonProcess daemon;  // inherits the lowered soft limit
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();

    const auto [soft, hard] = openFileLimitsOf(daemon.pid());
    EXPECT_FALSE(hard.empty());
    EXPECT_EQ(soft, hard);
    // The figure it serves with is in its log.
    EXPECT_NE(daemon.output().find("open descriptor limit: " + hard + " (the hard limit; raised from 64)"),
              std::string::npos)
        << daemon.output();
}

// Out of descriptors, the daemon leaves further clients in the listening queue without
// spinning, and takes them once its waiting clients' time limits have freed descriptors.
TEST(ControlPortReadingTest, AcceptsAgainOnceDescriptorsAreFreed) {
    DaemonProcess daemon({"--time-scale", "0.2"});  // request time limit 1 s
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();
    const rlimit few{32, 32};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &few, nullptr), 0);

    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int index = 0; index < 40; ++index) {
        silent.push_back(std::make_unique<TcpClient>(daemon.port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    TcpClient late(daemon.port());
    ASSERT_TRUE(late.send("DISCONNECT\n"));
    const auto cpuBefore = cpuTimeOf(daemon.pid());
    EXPECT_TRUE(late.staysSilentFor(500ms));
    EXPECT_LT(cpuTimeOf(daemon.pid()) - cpuBefore, 150ms);

    EXPECT_EQ(late.readUntilClosed(5s), "OK\n");
}

TEST_F(ControlPortTest, NeverLogsTheRequestText) {
    EXPECT_EQ(exchange(daemon_.port(), "NOPE~~~~pass=hunter2-secret~~\n"), "ERROR,UNKNOWN_COMMAND\n");
    EXPECT_EQ(exchange(daemon_.port(), "DISCONNECT~~~~pass=hunter2-secret~~\n"), "OK\n");
    EXPECT_TRUE(daemon_.waitForOutput("request invalid", 30s));
    EXPECT_EQ(daemon_.output().find("hunter2-secret"), std::string::npos);
}

// The first IPv4 address of this machine that is not a loopback address.
std::optional<std::string> nonLoopbackAddress() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (ifaddrs* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) != 127) {
            char text[INET_ADDRSTRLEN];
            found = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        }
    }
    ::freeifaddrs(interfaces);
    return found;
}

TEST_F(ControlPortTest, ListensOnLoopbackOnly) {
    const auto address = nonLoopbackAddress();
    if (!address) {
        GTEST_SKIP() << "this machine has no IPv4 address outside loopback";
    }
    EXPECT_FALSE(TcpClient(daemon_.port(), *address).connected());
    EXPECT_TRUE(TcpClient(daemon_.port()).connected());
}

TEST(ControlPortSetupTest, ExitsWithStatusOneWhenThePortIsTaken) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    DaemonProcess daemon({"--port", std::to_string(ntohs(address.sin_port))}, false);
    EXPECT_EQ(daemon.waitForExit(10s), 1);
    // After the start line (the daemon logs to stderr here), the fixed message.
    EXPECT_THAT(daemon.output(), testing::EndsWith("\nCFSocketSetAddress() failed\n"));
    ::close(holder);
}

// What lies in the runtime directory decides which process the service signals: a directory
// that others may enter or swap is refused, and left as it is (or not made); the reason goes
// to the log and, with the program's name before it, to standard error.
struct RuntimeRefusal {
    const char* name;
    unsigned parentMode;           // of the directory's parent, in a scratch directory of root's
    std::optional<unsigned> mode;  // of the directory; none: missing
    std::uint32_t owner;
    const char* reason;  // after the directory's path; "{parent}" stands for its parent's
};

void PrintTo(const RuntimeRefusal& entry, std::ostream* out) {
    *out << entry.name;
}

class RuntimeDirectoryRefusalTest : public testing::TestWithParam<RuntimeRefusal> {};

TEST_P(RuntimeDirectoryRefusalTest, ExitsWithTheReasonOnStandardErrorAndInTheLog) {
    const RuntimeRefusal& refusal = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: another user's directory, a root-only way to it";
    }
    testsupport::TempDir scratch;
    const auto parent = scratch.path() / "parent";
    std::filesystem::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), refusal.parentMode), 0);
    const auto runtime = parent / "run";
    if (refusal.mode) {
        std::filesystem::create_directory(runtime);
        ASSERT_EQ(::chmod(runtime.c_str(), *refusal.mode), 0);
        ASSERT_EQ(::chown(runtime.c_str(), refusal.owner, refusal.owner), 0);
    }
    DaemonProcess daemon({"--runtime-dir", runtime.string()});
    EXPECT_EQ(daemon.waitForExit(10s), 1);
    std::string reason = "runtime directory: " + runtime.string() + refusal.reason;
    if (const auto at = reason.find("{parent}"); at != std::string::npos) {
        reason.replace(at, std::string_view("{parent}").size(), parent.string());
    }
    // The log, copied to stderr here, has the reason alone; stderr's own line names the program.
    std::vector<std::string> lines;
    std::istringstream output(daemon.output());
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    EXPECT_THAT(lines, testing::Contains(reason));
    EXPECT_THAT(lines, testing::Contains(std::string(QUILLWORTD_PATH) + ": " + reason));
    EXPECT_EQ(daemon.output().find("Socket listening"), std::string::npos);
    struct stat after {};
    if (refusal.mode) {
        ASSERT_EQ(::stat(runtime.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, *refusal.mode) << "a refused directory was changed";
        EXPECT_EQ(after.st_uid, refusal.owner) << "a refused directory was changed";
    } else {
        EXPECT_NE(::lstat(runtime.c_str(), &after), 0) << "a refused directory was made";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RuntimeDirectoryRefusalTest,
    testing::Values(
        RuntimeRefusal{"OpenToOthers", 0755, 0770, 0, ": its mode 0770 is not 0700 (its owner's alone)"},
        RuntimeRefusal{"AnotherUsers", 0755, 0700, 65534, " belongs to user 65534, not 0"},
        RuntimeRefusal{"MissingInAParentOthersMayWrite", 0777, std::nullopt, 0,
                       " refused: {parent} can be changed by others than root (owner uid 0, mode 0777)"}),
    [](const testing::TestParamInfo<RuntimeRefusal>& caseInfo) { return caseInfo.param.name; });

TEST(ControlPortSetupTest, RefusesUnknownOptionsWithStatusTwo) {
    DaemonProcess daemon({"--no-such-option"}, false);
    EXPECT_EQ(daemon.waitForExit(10s), 2);
    EXPECT_NE(daemon.output().find("usage:"), std::string::npos);
}

TEST(ControlPortSetupTest, RefusesAProgramNameTheProcessTableCannotHold) {
    DaemonProcess daemon({"--program-name", "sixteen-bytes-xx"}, false);
    EXPECT_EQ(daemon.waitForExit(10s), 2);
    EXPECT_NE(daemon.output().find("usage:"), std::string::npos);
}

}  // namespace
