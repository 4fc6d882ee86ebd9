// Reading OpenVPN's up/down reports: gathering the environment, and the DNS a server pushed.
#include "management/pushed_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "management/updown_environment.h"

namespace {

using management::PushedDns;
using management::pushedDnsFrom;
using management::UpdownEnvironment;
using management::UpdownGatherer;
using management::UpdownReport;

// The texts of the servers, with the port after a "#" where one is given.
std::vector<std::string> serverTexts(const PushedDns& dns) {
    // The addresses are written back from their parsed form, so "fd00:0:0::53" in a report is
    // expected as "fd00::53".
    std::vector<std::string> texts;
    for (const auto& server : dns.servers) {
        // Port 0 means that none was given, and then no "#" is written.
        texts.push_back(server.address.text() + (server.port ? "#" + std::to_string(server.port) : ""));
    }
    return texts;
}

// Feeds the parameters of ">UPDOWN:" lines and gives each completed report.
std::vector<UpdownReport> gather(UpdownGatherer& gatherer, const std::vector<std::string>& lines) {
    std::vector<UpdownReport> reports;
    for (const auto& line : lines) {
        // take gives a report only for the line that completes it and nothing for the lines
        // before, so most turns of this loop add nothing.
        if (auto report = gatherer.take(line)) {
            reports.push_back(std::move(*report));
        }
    }
    return reports;
}

// Entries count only between an UP or DOWN and the next "ENV,END", so "dev=stray" and "dev=after"
// are left out. A name ends at the first equals sign, which makes "a=b=c" the name "a" with the
// value "b=c", and an empty value is kept. The second report holds only its own entry, so nothing
// is carried over from the first.
TEST(UpdownGathererTest, GivesEachReportAtItsEnd) {
    UpdownGatherer gatherer;
    const auto reports = gather(
        gatherer, {"ENV,dev=stray", "UP", "ENV,dev=tun1", "ENV,redirect_gateway=1", "ENV,empty=", "ENV,a=b=c",
                   "ENV,END", "ENV,dev=after", "DOWN", "ENV,dev=tun1", "ENV,END"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, UpdownReport::Kind::up);
    EXPECT_EQ(reports[0].environment,
              (UpdownEnvironment{{"dev", "tun1"}, {"redirect_gateway", "1"}, {"empty", ""}, {"a", "b=c"}}));
    EXPECT_EQ(reports[1].kind, UpdownReport::Kind::down);
    EXPECT_EQ(reports[1].environment, (UpdownEnvironment{{"dev", "tun1"}}));
}

// An UP or DOWN throws away whatever was gathered for an unfinished report. The unfinished UP is
// never given, and "dev=old" does not leak into the DOWN that replaces it.
TEST(UpdownGathererTest, AnUpInTheMiddleStartsAfresh) {
    UpdownGatherer gatherer;
    const auto reports = gather(gatherer, {"UP", "ENV,dev=old", "DOWN", "ENV,dev=new", "ENV,END"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, UpdownReport::Kind::down);
    EXPECT_EQ(reports[0].environment, (UpdownEnvironment{{"dev", "new"}}));
}

// A hostile or broken report still ends, with what fits, and says how much it dropped.
TEST(UpdownGathererTest, DropsWhatDoesNotFitAndStillEnds) {
    UpdownGatherer gatherer;
    // Six lines here are to be dropped: no equals sign, no name, a name one byte too long, a value
    // one byte too long, a second "dev", and a line of an unknown kind. For a repeated name the
    // first value stays, hence "tun0".
    std::vector<std::string> lines{"UP",
                                   "ENV,noequals",
                                   "ENV,=nameless",
                                   "ENV," + std::string(UpdownGatherer::kMaxNameLength + 1, 'n') + "=v",
                                   "ENV,long=" + std::string(UpdownGatherer::kMaxValueLength + 1, 'v'),
                                   "ENV,dev=tun0",
                                   "ENV,dev=tun9",
                                   "SOMETHING"};
    // "dev" already takes one place, so kMaxEntries - 1 of these fit and 11 of the kMaxEntries +
    // 10 are dropped.
    for (std::size_t i = 0; i < UpdownGatherer::kMaxEntries + 10; ++i) {
        lines.push_back("ENV,v" + std::to_string(i) + "=x");
    }
    // The end must be recognised even when the environment is full, or the report would never be
    // given.
    lines.push_back("ENV,END");
    const auto reports = gather(gatherer, lines);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].environment.size(), UpdownGatherer::kMaxEntries);
    EXPECT_EQ(reports[0].environment.at("dev"), "tun0");
    EXPECT_FALSE(reports[0].environment.contains("long"));
    // The 6 lines refused for their form, plus the 11 that came after the limit was reached.
    EXPECT_EQ(gatherer.droppedEntries(), 6u + 11u);
}

// One environment and everything that pushedDnsFrom must read from it.
struct PushCase {
    const char* what;
    UpdownEnvironment environment;
    // In order of use and in the form serverTexts gives, such as "fd00::2#5353".
    std::vector<std::string> servers;
    // DOMAIN, DOMAIN-SEARCH, ADAPTER_DOMAIN_SUFFIX and dns_search_domain values all end up here,
    // each name once. The dhcp-option ones come before the dns_search_domain ones.
    std::vector<std::string> searchDomains;
    // From DOMAIN-ROUTE and the resolve_domain entries. A name that is already a search domain is
    // not repeated here, as "corp.example" shows.
    std::vector<std::string> routingDomains;
    bool fullTunnel;
    // Not everything left out is counted: duplicates, an NTP option and dhcp-option servers
    // replaced by dns ones leave this at 0.
    std::size_t ignored;
};

TEST(PushedDnsTest, ReadsWhatTheServerPushed) {
    // Options are taken by the number in their name. Sorted as text, foreign_option_10 would come
    // before foreign_option_2 and change the order of the servers. For dns_server entries the
    // first number is a priority that may be negative, so -5 comes before 1, and the second ties
    // an address to its port: port_2 belongs to address_2 only. A bad port drops the whole server,
    // which is not kept with the port left out. Indexes such as 0, x, 007 and 99999 are refused,
    // though their values are well formed.
    const PushCase cases[] = {
        {"nothing pushed", {{"dev", "tun0"}, {"redirect_gateway", "0"}}, {}, {}, {}, false, 0},
        {"one IPv4 server and a domain",
         {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
          {"foreign_option_2", "dhcp-option DOMAIN corp.example"}},
         {"10.8.0.1"},
         {"corp.example"},
         {},
         false,
         0},
        {"IPv6 server, in order of the option index (10 after 9)",
         {{"foreign_option_10", "dhcp-option DNS 10.8.0.2"},
          {"foreign_option_9", "dhcp-option DNS6 fd00:0:0::53"},
          {"foreign_option_2", "dhcp-option DNS 10.8.0.1"}},
         {"10.8.0.1", "fd00::53", "10.8.0.2"},
         {},
         {},
         false,
         0},
        {"several domains of every kind, each once, trailing dot dropped",
         {{"foreign_option_1", "dhcp-option DOMAIN corp.example"},
          {"foreign_option_2", "dhcp-option DOMAIN-SEARCH lab.corp.example."},
          {"foreign_option_3", "dhcp-option DOMAIN-ROUTE internal.example"},
          {"foreign_option_4", "dhcp-option ADAPTER_DOMAIN_SUFFIX suffix.example"},
          {"foreign_option_5", "dhcp-option DOMAIN corp.example"},
          {"foreign_option_6", "dhcp-option DOMAIN-ROUTE corp.example"},
          {"foreign_option_7", "dhcp-option NTP 10.8.0.9"},
          {"foreign_option_8", "dhcp-option DNS 10.8.0.1"},
          {"foreign_option_9", "dhcp-option DNS 10.8.0.1"}},
         {"10.8.0.1"},
         {"corp.example", "lab.corp.example", "suffix.example"},
         {"internal.example"},
         false,
         0},
        // What OpenVPN 2.6.14 reports when the server pushes `dns` options and `dhcp-option`
        // ones: the dns servers (with their ports) replace the dhcp-option servers.
        {"dns options win for servers, by priority then index",
         {{"foreign_option_1", "dhcp-option DOMAIN corp.example"},
          {"foreign_option_2", "dhcp-option DOMAIN-ROUTE route.example"},
          {"foreign_option_3", "dhcp-option DNS 10.213.0.2"},
          {"foreign_option_4", "dhcp-option DNS6 fd00::2"},
          {"foreign_option_5", "dhcp-option DOMAIN-SEARCH s1.example"},
          {"dns_server_1_address_1", "10.213.0.2"},
          {"dns_server_1_address_2", "fd00::2"},
          {"dns_server_1_port_2", "5353"},
          {"dns_server_1_resolve_domain_1", "only.example"},
          {"dns_server_-5_address_1", "10.213.0.9"},
          {"dns_search_domain_1", "s1.example"},
          {"dns_search_domain_2", "s2.example"}},
         {"10.213.0.9", "10.213.0.2", "fd00::2#5353"},
         {"corp.example", "s1.example", "s2.example"},
         {"route.example", "only.example"},
         false,
         0},
        {"full tunnel: the IPv4 gateway redirected",
         {{"redirect_gateway", "1"}, {"foreign_option_1", "dhcp-option DNS 10.8.0.1"}},
         {"10.8.0.1"},
         {},
         {},
         true,
         0},
        {"full tunnel: IPv6 redirected, seen in the routes",
         {{"redirect_gateway", "0"}, {"route_ipv6_network_1", "::/3"}, {"route_ipv6_network_2", "2000::/4"}},
         {},
         {},
         {},
         true,
         0},
        {"split tunnel: ordinary routes only",
         {{"redirect_gateway", "0"}, {"route_ipv6_network_1", "fd00:1::/64"}, {"route_network_1", "0.0.0.0"}},
         {},
         {},
         {},
         false,
         0},
        {"garbage refused, the rest kept",
         {{"foreign_option_1", "dhcp-option DNS 10.8.0.256"},
          {"foreign_option_2", "dhcp-option DNS fe80::1%eth0"},
          {"foreign_option_3", "dhcp-option DNS 10.8.0.1 "},
          {"foreign_option_4", "dhcp-option DNS  10.8.0.1"},
          {"foreign_option_5", "dhcp-option DOMAIN bad domain"},
          {"foreign_option_6", "dhcp-option DOMAIN caf\xc3\xa9.example"},
          {"foreign_option_7", "dhcp-option DOMAIN " + std::string(64, 'a') + ".example"},
          {"foreign_option_8", "dhcp-option DOMAIN a..example"},
          {"foreign_option_9", "dhcp-option DOMAIN ."},
          {"foreign_option_10", "dhcp-option DOMAIN-ROUTE ~."},
          {"foreign_option_11", "dhcp-option DNS 10.8.0.7"},
          {"foreign_option_12", "dhcp-option DOMAIN ok.example"},
          {"foreign_option_13", "dhcp-option"},
          {"foreign_option_14", "route 10.0.0.0"},
          {"foreign_option_0", "dhcp-option DNS 10.8.0.8"},
          {"foreign_option_x", "dhcp-option DNS 10.8.0.8"},
          {"foreign_option_99999", "dhcp-option DNS 10.8.0.8"},
          {"foreign_option_007", "dhcp-option DNS 10.8.0.8"},
          {"dns_server_1_port_1", "5353"},
          {"dns_search_domain_1", "x\ty.example"},
          {"redirect_gateway", "yes"},
          {"dev", "../../etc"}},
         {"10.8.0.7"},
         {"ok.example"},
         {},
         false,
         12},
        {"a port that is no port drops its server",
         {{"dns_server_1_address_1", "10.8.0.1"},
          {"dns_server_1_port_1", "65536"},
          {"dns_server_1_address_2", "10.8.0.2"},
          {"dns_server_1_port_2", "x"},
          {"dns_server_1_address_3", "10.8.0.3"},
          {"dns_server_1_port_3", "53"},
          {"dns_server_1_address_99999", "10.8.0.4"},
          {"dns_server_200000_address_1", "10.8.0.5"}},
         {"10.8.0.3#53"},
         {},
         {},
         false,
         2},
    };
    // Each case compares all five results, so a value that lands in the wrong list fails twice,
    // where it is missing and where it is too many.
    for (const auto& c : cases) {
        const PushedDns dns = pushedDnsFrom(c.environment);
        EXPECT_EQ(serverTexts(dns), c.servers) << c.what;
        EXPECT_EQ(dns.searchDomains, c.searchDomains) << c.what;
        EXPECT_EQ(dns.routingDomains, c.routingDomains) << c.what;
        EXPECT_EQ(dns.fullTunnel, c.fullTunnel) << c.what;
        EXPECT_EQ(dns.ignoredValues, c.ignored) << c.what;
    }
}

// One hundred distinct servers and one hundred distinct domains are offered, so neither limit can
// be met by the dropping of duplicates.
TEST(PushedDnsTest, CountsAreBounded) {
    UpdownEnvironment environment;
    for (int i = 1; i <= 100; ++i) {
        environment.emplace(
            "foreign_option_" + std::to_string(i),
            "dhcp-option DNS 10.8." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        environment.emplace("dns_search_domain_" + std::to_string(i), "d" + std::to_string(i) + ".example");
    }
    const PushedDns dns = pushedDnsFrom(environment);
    ASSERT_EQ(dns.servers.size(), management::kMaxPushedServers);
    // The values with the lowest index are the ones kept, even though foreign_option_10 and
    // foreign_option_100 sort before foreign_option_2 as text.
    EXPECT_EQ(dns.servers.front().address.text(), "10.8.0.1");
    EXPECT_EQ(dns.searchDomains.size(), management::kMaxPushedDomains);
    EXPECT_EQ(dns.searchDomains.front(), "d1.example");
    // Values cut off by a limit count as ignored, so of the 200 offered each one is either kept or
    // counted.
    EXPECT_EQ(dns.ignoredValues, 200u - management::kMaxPushedServers - management::kMaxPushedDomains);
}

// A refused name gives an empty device. The 16-character name is one too long, since Linux allows
// 15 bytes for an interface name. A slash or ".." could lead elsewhere if the name were used in a
// path, while a dot inside a name, as in "tap-corp.1", is allowed.
TEST(PushedDnsTest, DeviceNameIsTakenOnlyWhenItIsOne) {
    const struct {
        const char* value;
        const char* device;
    } cases[] = {{"tun0", "tun0"},
                 {"tap-corp.1", "tap-corp.1"},
                 {"0123456789abcdef", ""},
                 {"tun/0", ""},
                 {"..", ""},
                 {"", ""},
                 {"tun 0", ""},
                 {"t\xc3\xbcn", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(pushedDnsFrom({{"dev", c.value}}).device, c.device) << c.value;
    }
    // A missing "dev" gives the same empty text as a refused one, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(pushedDnsFrom({}).device, "");
}

// A label may have up to 63 characters and the whole name up to 253: three labels of 63, three
// dots and a last label of 61 make 189 + 3 + 61 = 253, and a last label of 62 makes one too many.
// One trailing dot is accepted, but empty labels are not, so "." and ".example" fail. Underscores
// are allowed, as in "_srv".
TEST(PushedDnsTest, DomainNamesFollowTheHostNameRules) {
    const struct {
        // A std::string and not a const char*, so that the case with a zero byte keeps its three
        // bytes and is refused for that byte, where "a" alone would pass.
        std::string text;
        bool pushable;
    } cases[] = {
        {"example", true},
        {"corp.example.", true},
        {"_srv.corp-1.example", true},
        {std::string(63, 'a') + ".example", true},
        {std::string(64, 'a') + ".example", false},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(61, 'd'),
         true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(62, 'd'),
         false},
        {"", false},
        {".", false},
        {"..", false},
        {".example", false},
        {"a..b", false},
        {"~corp.example", false},
        {"corp example", false},
        {std::string("a\0b", 3), false},
        {"\xff.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(management::isPushableDomain(c.text), c.pushable) << c.text;
    }
}

}  // namespace
