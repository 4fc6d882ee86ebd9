// A storm of reset connections from one local user writes a bounded number of lines, and
// another user's line still gets through.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "support/daemon_process.h"
#include "support/e2e_processes.h"
#include "support/forked_client.h"
#include "support/forked_user.h"
#include "support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

constexpr int kResets = 1000;

// Opens `count` connections to 127.0.0.1:port as the other user, each ended by a reset
// (SO_LINGER with no time), in a child that makes only system calls. Whether all went out.
bool resetStormAsOtherUser(std::uint16_t port, int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!testsupport::becomeUser(testsupport::kOtherUser, testsupport::kOtherUsersGroup)) {
            ::_exit(1);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const linger abort{1, 0};
        for (int index = 0; index < count; ++index) {
            const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
            if (descriptor < 0 ||
                ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) != 0) {
                ::_exit(2);
            }
            ::close(descriptor);
        }
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The lines a request that could not be read writes.
bool isUnreadRequestLine(const std::string& line) {
    return line.find("CFReadStreamRead() failed") != std::string::npos ||
           line.find("request incomplete") != std::string::npos ||
           line.find("request refused") != std::string::npos;
}

// The count of a line telling how many lines were left out ("N more lines about ..."); none
// for another line.
std::optional<long long> leftOutCount(const std::string& line) {
    const auto words = line.find(" more lines about unreadable requests of ");
    if (words == std::string::npos) {
        return std::nullopt;
    }
    const auto start = line.find_last_not_of("0123456789", words - 1);
    const std::string digits = line.substr(start == std::string::npos ? 0 : start + 1, words - (start + 1));
    return digits.empty() ? std::nullopt : std::optional(std::stoll(digits));
}

// The lines about unreadable requests the log holds: written one by one, and told as left out.
struct Tally {
    int written = 0;
    long long told = 0;
};

Tally tallyOf(const std::string& log) {
    Tally tally;
    std::istringstream output(log);
    for (std::string line; std::getline(output, line);) {
        if (const auto count = leftOutCount(line)) {
            tally.told += *count;
        } else if (isUnreadRequestLine(line)) {
            ++tally.written;
        }
    }
    return tally;
}

TEST(UnreadRequestLog, BoundsAStormOfResetConnectionsFromOneUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user takes root";
    }
    testsupport::DaemonProcess daemon;
    ASSERT_TRUE(daemon.waitUntilListening()) << daemon.output();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(resetStormAsOtherUser(daemon.port(), kResets));
    // Root's own client, while the storm's budget is spent: its line is written.
    testsupport::TcpClient root(daemon.port());
    ASSERT_TRUE(root.send(std::string("STAT\0", 5)));
    EXPECT_TRUE(daemon.waitForOutput("request refused: a zero byte", 5s)) << daemon.output();
    ASSERT_TRUE(daemon.waitForOutput("more lines about unreadable requests of", 5s)) << daemon.output();
    // Every interval of the storm ends and is told: then each reset is written or counted.
    Tally tally;
    EXPECT_TRUE(testsupport::waitUntil(30s, [&] {
        tally = tallyOf(daemon.output());
        return tally.written + tally.told >= kResets + 1;
    })) << daemon.output();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const auto [written, told] = tally;

    // At most 5 lines per user each second; every reset either written or counted.
    EXPECT_LE(written, 5 * 2 * (seconds + 1)) << daemon.output();
    EXPECT_GT(told, 0);
    EXPECT_EQ(written + told, kResets + 1) << daemon.output();
}

}  // namespace
