// Splitting management lines: process ids, state reports, notifications, state words.
#include "management/management_line.h"

#include <gtest/gtest.h>

#include "management/state_words.h"

namespace {

// The number is read after the last equals sign: spaces and tabs are skipped, one sign is allowed,
// and reading stops at the first character that is no digit. The sign must touch the digits, so "-
// 5" gives 0, as does a line with no number. Values outside 32 bits are held at the nearest limit:
// 2147483648 gives 2147483647. A result of 0 therefore stands for "no pid".
TEST(ManagementLineTest, ProcessIdIsTheNumberAfterTheLastEqualsSign) {
    const struct {
        const char* line;
        // The lowest value is written as -2147483647 - 1 in the table because 2147483648 does not
        // fit an int, and the minus sign is applied only after the literal is read.
        std::int32_t pid;
    } cases[] = {
        {"SUCCESS: pid=6292", 6292},
        {"SUCCESS: pid=6292abc", 6292},
        {"SUCCESS: pid=  42", 42},
        {"SUCCESS: pid=\t+7", 7},
        {"SUCCESS: pid=-13", -13},
        {"SUCCESS: pid=", 0},
        {"SUCCESS: pid=abc", 0},
        {"SUCCESS: pid=- 5", 0},
        {"SUCCESS: pid=1=2", 2},
        {"x=1 SUCCESS: pid=9", 9},
        {"SUCCESS: pid=2147483647", 2147483647},
        {"SUCCESS: pid=2147483648", 2147483647},
        {"SUCCESS: pid=99999999999999999999", 2147483647},
        {"SUCCESS: pid=-2147483648", -2147483647 - 1},
        {"SUCCESS: pid=-99999999999999999999", -2147483647 - 1},
        {"SUCCESS: pid=00012", 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::pidFromReply(c.line), c.pid) << c.line;
    }
}

// The first piece keeps its ">STATE:" prefix along with the time. Pieces are not trimmed, so "
// WAIT " keeps its spaces and would not be known as a state word. A missing detail reads as empty,
// and so does a word with nothing after its comma. Only a line with no comma at all gives no
// report.
TEST(ManagementLineTest, StateReportIsCutAtCommas) {
    auto report = management::splitStateReport(">STATE:1797539258,CONNECTED,SUCCESS,10.8.0.2,,,");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->dated, ">STATE:1797539258");
    EXPECT_EQ(report->word, "CONNECTED");
    EXPECT_EQ(report->detail, "SUCCESS");
    report = management::splitStateReport(">STATE:1, WAIT ");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->word, " WAIT ");
    EXPECT_EQ(report->detail, "");
    report = management::splitStateReport(">STATE:1,EXITING,auth-failure");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->detail, "auth-failure");
    report = management::splitStateReport(">STATE:1,");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->word, "");
    EXPECT_FALSE(management::splitStateReport(">STATE:CONNECTED"));
}

// OpenVPN 2.6's full report: time, word, detail, tunnel address, server address and port,
// local address and port, tunnel IPv6 address; pieces beyond the ninth are not taken.
TEST(ManagementLineTest, StateReportGivesWhereTheTunnelRuns) {
    // This line has ten pieces. The last one must vanish and not be joined to the ninth, so the
    // IPv6 address is "fd00::2" and not "fd00::2,extra".
    const auto report = management::splitStateReport(
        ">STATE:1797539258,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,192.0.2.7,40000,fd00::2,extra");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tunnelAddress, "10.8.0.2");
    EXPECT_EQ(report->serverAddress, "192.0.2.1");
    EXPECT_EQ(report->serverPort, "1194");
    EXPECT_EQ(report->localAddress, "192.0.2.7");
    EXPECT_EQ(report->localPort, "40000");
    EXPECT_EQ(report->tunnelAddress6, "fd00::2");
    // A report may stop after the detail. The address fields are then empty texts, so a reader
    // must check for emptiness before using them.
    const auto shortReport = management::splitStateReport(">STATE:1,RECONNECTING,tls-error");
    ASSERT_TRUE(shortReport);
    EXPECT_EQ(shortReport->tunnelAddress, "");
    EXPECT_EQ(shortReport->serverPort, "");
    EXPECT_EQ(shortReport->tunnelAddress6, "");
}

// A notification needs a leading ">" and a colon, and is cut at the first colon. Later colons
// belong to the parameters: ">HOLD:Waiting for hold release:0" gives "HOLD" and "Waiting for hold
// release:0". Either part may be empty, so ">:x" is still a notification, with an empty command.
TEST(ManagementLineTest, NotificationIsCommandAndParameters) {
    const struct {
        const char* line;
        std::optional<std::pair<std::string_view, std::string_view>> parts;
    } cases[] = {
        {">HOLD:Waiting for hold release:0", std::pair{"HOLD", "Waiting for hold release:0"}},
        {">PASSWORD:Need 'Auth' username/password", std::pair{"PASSWORD", "Need 'Auth' username/password"}},
        {">ENTER PASSWORD:", std::pair{"ENTER PASSWORD", ""}},
        {">:x", std::pair{"", "x"}},
        {">INFO", std::nullopt},
        {"HOLD:x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto notification = management::splitNotification(c.line);
        // Stops the test on a mismatch, so that below, a notification being there also means that
        // c.parts holds a value to compare with.
        ASSERT_EQ(notification.has_value(), c.parts.has_value()) << c.line;
        if (notification) {
            EXPECT_EQ(notification->command, c.parts->first) << c.line;
            EXPECT_EQ(notification->parameters, c.parts->second) << c.line;
        }
    }
}

TEST(ManagementLineTest, ThirteenStateWordsExactly) {
    using management::StateWord;
    // Each pair is checked both ways, from text to word and back, so a new state word must be
    // added to both directions of the mapping.
    const std::pair<const char*, StateWord> known[] = {
        {"ADD_ROUTES", StateWord::addRoutes},
        {"ASSIGN_IP", StateWord::assignIp},
        {"AUTH", StateWord::auth},
        {"CONNECTED", StateWord::connected},
        {"CONNECTING", StateWord::connecting},
        {"EXITING", StateWord::exiting},
        {"GET_CONFIG", StateWord::getConfig},
        {"RECONNECTING", StateWord::reconnecting},
        {"RESOLVE", StateWord::resolve},
        {"SLEEP", StateWord::sleep},
        {"TCP_CONNECT", StateWord::tcpConnect},
        {"UDP_CONNECT", StateWord::udpConnect},
        {"WAIT", StateWord::wait},
    };
    for (const auto& [name, word] : known) {
        EXPECT_EQ(management::stateWordNamed(name), word) << name;
        EXPECT_EQ(management::stateWordText(word), name);
    }
    // The match is on the whole text, with case and spaces counting. "AUTH_PENDING" begins with a
    // known word, and "TCP" and "EXIT" are the beginnings of known ones, yet none of them may
    // match.
    for (const char* name : {"", "connected", "CONNECTED ", " CONNECTED", "AUTH_PENDING", "TCP", "EXIT"}) {
        EXPECT_EQ(management::stateWordNamed(name), std::nullopt) << name;
    }
}

}  // namespace
