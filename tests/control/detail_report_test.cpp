// The DETAIL reply's JSON object: the line the service writes and what a client reads back.
#include "control/detail_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace control {
namespace {

// Checks that detailJson and parseDetailJson undo each other and that the parser is strict. Two
// sample reports, one with a tunnel and one without, feed the tests, which change a copy, write it
// as a line and compare either the exact text or the report read back. The refusal tests start
// from a good line instead, damage one piece of its text through withOneSwap and expect nullopt.
// Because they search for literal pieces of text, they depend on the writer's key order and
// spacing.
DetailReport connectedReport() {
    return {.state = "CONNECTED",
            .since = 1700000000,
            .pid = 4242,
            .tunnelAddress = "10.8.0.6",
            .serverAddress = "192.0.2.1",
            .serverPort = 1194,
            .failureReason = std::nullopt,
            .installDirectory = "/etc/quillwort",
            .programName = "openvpn",
            .version = "0.1.0",
            .origin = "launched"};
}

// The members not named here keep their defaults, which the writer shows as null.
DetailReport noTunnelReport() {
    return {
        .state = "NONE", .installDirectory = "/etc/quillwort", .programName = "openvpn", .version = "0.1.0"};
}

TEST(DetailJson, WritesEveryKeyOnOneLineWithNullWhereAbsent) {
    // The keys come in alphabetical order, and the counters that the sample leaves unset are still
    // written, as null.
    EXPECT_EQ(
        detailJson(connectedReport()),
        R"({"bytes_in":null,"bytes_out":null,"connected_since":null,"dns":null,)"
        R"("install_dir":"/etc/quillwort","origin":"launched","pid":4242,"program":"openvpn",)"
        R"("reason":null,"reconnects":null,"server_address":"192.0.2.1","server_port":1194,"since":1700000000,)"
        R"("state":"CONNECTED","tunnel_address":"10.8.0.6","version":"0.1.0"})");
    EXPECT_EQ(
        detailJson(noTunnelReport()),
        R"({"bytes_in":null,"bytes_out":null,"connected_since":null,"dns":null,)"
        R"("install_dir":"/etc/quillwort","origin":null,"pid":null,"program":"openvpn","reason":null,)"
        R"("reconnects":null,"server_address":null,"server_port":null,"since":null,"state":"NONE","tunnel_address":null,)"
        R"("version":"0.1.0"})");
}

// Whatever a text holds, the line is printable ASCII, and it reads back as the same text.
TEST(DetailJson, EscapesEveryControlAndNonAsciiCharacter) {
    // The text with a zero byte passes its length, 4 + 1 + 4 = 9, because a plain literal would
    // end at the zero.
    const std::string texts[] = {
        "line\nbreak\rand\ttab",
        std::string("zero\0byte", 9),
        "\x1b[2J\x1b]0;owned\a",
        "delete\x7f",
        "C1 \xc2\x85 \xc2\x9b",                                 // U+0085, U+009B
        "\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xae \xe2\x81\xa6",  // U+2028, U+2029, U+202E, U+2066
        "quote \" backslash \\ slash /",
        "caf\xc3\xa9 \xf0\x9f\x94\x92",  // U+00E9, U+1F512
    };
    for (const std::string& text : texts) {
        DetailReport report = connectedReport();
        // The same text goes into an optional member and a plain one, so both ways of writing a
        // string are covered.
        report.failureReason = text;
        report.installDirectory = text;
        const std::string line = detailJson(report);
        // Bytes outside ASCII fail this test whether char is signed or not: as negative numbers
        // they are below 0x20, as positive ones above 0x7e.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            << line;
        // The parser returns an optional, which equals the report only if it holds a value, so a
        // refused line fails here as well.
        EXPECT_EQ(parseDetailJson(line), report) << line;
    }
    DetailReport report = connectedReport();
    report.failureReason = "\xc2\x85";
    // The two bytes are one character, U+0085, and must give one escape, not one for each byte.
    EXPECT_NE(detailJson(report).find(R"("reason":"\u0085")"), std::string::npos);
}

TEST(DetailJson, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
    DetailReport report = noTunnelReport();
    report.installDirectory = "/opt/\xff\xc3";
    const auto read = parseDetailJson(detailJson(report));
    ASSERT_TRUE(read);
    // 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that the end of the text cuts
    // off. Each becomes U+FFFD, the bytes ef bf bd, so such a text does not read back unchanged.
    EXPECT_EQ(read->installDirectory, "/opt/\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DetailJson, ReadsBackWhatItWrote) {
    DetailReport extremes = connectedReport();
    // The limits themselves must be accepted. The refusal test below takes values just outside
    // them, such as pid -2147483649 and port 65536.
    extremes.since = INT64_MIN;
    extremes.pid = INT32_MIN;
    extremes.serverPort = 65535;
    extremes.origin = "found";
    extremes.state = "RUNNING";
    extremes.failureReason = "the server refused the user name or password (auth-failure)";
    for (const DetailReport& report : {connectedReport(), noTunnelReport(), extremes}) {
        EXPECT_EQ(parseDetailJson(detailJson(report)), report);
        EXPECT_EQ(parseDetailJson(detailJson(report) + "\n"), report) << "a reply line keeps its newline";
    }
}

DetailReport reportWithDns() {
    DetailReport report = connectedReport();
    // The members are, in order, servers, domains, default route, applied and reason, as the
    // expected JSON below shows.
    report.dns = DnsDetail{{"10.8.0.1", "[fd00::53]:5353"}, {"corp.example", "~."}, true, false, "refused"};
    return report;
}

TEST(DetailJson, CarriesTheTunnelsDns) {
    EXPECT_NE(detailJson(reportWithDns())
                  .find(R"("dns":{"applied":false,"default_route":true,"domains":["corp.example","~."],)"
                        R"("reason":"refused","servers":["10.8.0.1","[fd00::53]:5353"]})"),
              std::string::npos)
        << detailJson(reportWithDns());
    // The opposite case: DNS was applied, so there is no reason, and the empty server list must
    // come back as an empty list.
    DetailReport applied = reportWithDns();
    applied.dns->applied = true;
    applied.dns->reason.reset();
    applied.dns->servers.clear();
    for (const DetailReport& report : {reportWithDns(), applied}) {
        EXPECT_EQ(parseDetailJson(detailJson(report)), report);
    }
    // An earlier service's line has no dns at all.
    std::string earlier = detailJson(connectedReport());
    // 11 is the length of the text searched for: 5 for the quoted key, 1 for the colon, 4 for null
    // and 1 for the comma. A missing dns is read like a null one, whereas a missing reason is
    // refused.
    earlier.erase(earlier.find(R"("dns":null,)"), 11);
    EXPECT_EQ(parseDetailJson(earlier), connectedReport());
}

// The line with its first `from` swapped for `to`; `from` must be in it.
std::string withOneSwap(std::string line, const std::string& from, const std::string& to) {
    // If the text is not found, the test fails but the line is returned unchanged, since replace
    // would throw for that position. Without the check a case could pass or fail for a line that
    // was not altered as intended.
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

TEST(DetailJson, RefusesADnsOfAnotherShape) {
    const std::string good = detailJson(reportWithDns());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        return withOneSwap(good, from, to);
    };
    // The last case turns dns into a number and moves its old content under the unknown key x. The
    // line stays valid JSON and unknown keys are ignored, so the type of dns is what gets it
    // refused.
    const std::string refused[] = {
        replaced(R"("applied":false)", R"("applied":"no")"),
        replaced(R"("applied":false,)", ""),
        replaced(R"("default_route":true)", R"("default_route":1)"),
        replaced(R"("domains":["corp.example","~."])", R"("domains":"corp.example")"),
        replaced(R"("servers":["10.8.0.1","[fd00::53]:5353"])", R"("servers":["10.8.0.1",5353])"),
        replaced(R"("reason":"refused",)", ""),
        replaced(R"("reason":"refused")", R"("reason":[])"),
        replaced(R"("dns":{)", R"("dns":7,"x":{)"),
    };
    for (const std::string& line : refused) {
        EXPECT_EQ(parseDetailJson(line), std::nullopt) << line;
    }
}

TEST(DetailJson, IgnoresKeysItDoesNotKnow) {
    const std::string line = detailJson(noTunnelReport());
    // substr(1) drops the opening brace, which the new text supplies. The unknown value is nested,
    // so the parser must pass over all of it.
    EXPECT_EQ(parseDetailJson(R"({"later":[1,{"x":2}],)" + line.substr(1)), noTunnelReport());
}

// Each line swaps one member of a good line (or the whole line) for something not allowed.
TEST(DetailJson, RefusesAnythingButTheWholeObjectWithItsTypes) {
    const std::string good = detailJson(connectedReport());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        return withOneSwap(good, from, to);
    };
    // Numbers must fit their member and be written as integers: pid 2147483648 is one above the
    // 32-bit maximum, 18446744073709551615 does not fit a signed 64-bit since, and 1e9 is refused
    // although its value is whole. An added "x" is refused too, while a closing newline is
    // accepted above.
    const std::string refused[] = {
        "",
        "OK",
        "null",
        "[]",
        R"("state")",
        "{}",
        good + "x",
        good.substr(0, good.size() - 1),
        replaced(R"("state":"CONNECTED",)", ""),
        replaced(R"("state":"CONNECTED")", R"("state":null)"),
        replaced(R"("state":"CONNECTED")", R"("state":7)"),
        replaced(R"("version":"0.1.0")", R"("version":["0.1.0"])"),
        replaced(R"("install_dir":"/etc/quillwort",)", ""),
        replaced(R"("program":"openvpn")", R"("program":null)"),
        replaced(R"("reason":null,)", ""),
        replaced(R"("reason":null)", R"("reason":false)"),
        replaced(R"("pid":4242)", R"("pid":"4242")"),
        replaced(R"("pid":4242)", R"("pid":2147483648)"),
        replaced(R"("pid":4242)", R"("pid":-2147483649)"),
        replaced(R"("pid":4242)", R"("pid":42.5)"),
        replaced(R"("server_port":1194)", R"("server_port":65536)"),
        replaced(R"("server_port":1194)", R"("server_port":-1)"),
        replaced(R"("since":1700000000)", R"("since":18446744073709551615)"),
        replaced(R"("since":1700000000)", R"("since":1e9)"),
        replaced(R"("tunnel_address":"10.8.0.6")", R"("tunnel_address":{})"),
        replaced(R"("origin":"launched")", R"("origin":"stolen")"),
        replaced(R"("origin":"launched")", R"("origin":1)"),
        R"({"state":"NONE" /* comment */})",
    };
    for (const std::string& line : refused) {
        EXPECT_EQ(parseDetailJson(line), std::nullopt) << line;
    }
}

}  // namespace
}  // namespace control
