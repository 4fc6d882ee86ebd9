// The DETAIL reply's object: what the service knows about its tunnel, as one line of JSON.
#include "control/detail_report.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace control {

namespace {

using nlohmann::json;

// Turns a DetailReport into one line of JSON and reads such a line back, both through the key
// constants below, so a key changed here changes both ways. Writing starts in detailJson(), where
// valueOrNull() and dnsObject() turn absent values into null. Reading starts in parseDetailJson(),
// where a MemberReader takes one member after another and keeps a single flag instead of stopping
// at the first bad one. readDns() checks the nested object as a whole. The report is handed out
// only after both results have been looked at.
constexpr const char* kState = "state";
constexpr const char* kSince = "since";
constexpr const char* kPid = "pid";
constexpr const char* kTunnelAddress = "tunnel_address";
constexpr const char* kServerAddress = "server_address";
constexpr const char* kServerPort = "server_port";
constexpr const char* kReason = "reason";
constexpr const char* kInstallDirectory = "install_dir";
constexpr const char* kProgram = "program";
constexpr const char* kVersion = "version";
constexpr const char* kOrigin = "origin";
constexpr const char* kConnectedSince = "connected_since";
constexpr const char* kReconnects = "reconnects";
constexpr const char* kBytesIn = "bytes_in";
constexpr const char* kBytesOut = "bytes_out";
constexpr const char* kDns = "dns";
constexpr const char* kDnsServers = "servers";
constexpr const char* kDnsDomains = "domains";
constexpr const char* kDnsDefaultRoute = "default_route";
constexpr const char* kDnsApplied = "applied";
// The same word as kReason without a clash: this is a key of the nested dns object, the other a
// key of the outer one.
constexpr const char* kDnsReason = "reason";

template <typename T>
json valueOrNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The integer as T when it is one and fits; none otherwise (a fraction, a text, too large).
template <typename T>
std::optional<T> integerIn(const json& value) {
    // The parser stores a number without a minus sign as unsigned, and is_number_integer() is true
    // of both kinds, so this test must come first. Comparing in 64 bits before the cast keeps a
    // value from wrapping: 70000 read as uint16_t is above 65535 and gives none, not 4464.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_integer()) {
        // From parsed text only numbers with a minus sign get here. For an unsigned T the lower
        // limit is 0, so -1 gives none; for int32_t, -5 is taken.
        const auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    }
    return std::nullopt;
}

// Reads the object's members, remembering whether any was missing or of the wrong type.
class MemberReader {
public:
    explicit MemberReader(const json& object) : object_(object) {}

    bool valid() const { return valid_; }

    std::string text(const char* key) {
        const json* value = member(key);
        if (value && value->is_string()) {
            return value->get<std::string>();
        }
        // The empty text only fills the field; the cleared flag makes parseDetailJson() drop the
        // report. An empty text that was really sent stays valid.
        valid_ = false;
        return {};
    }

    std::optional<std::string> optionalText(const char* key) {
        return optional(key, [](const json& value) {
            return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
        });
    }

    template <typename T>
    std::optional<T> optionalInteger(const char* key) {
        return optional(key, [](const json& value) { return integerIn<T>(value); });
    }

    // A key a service before this one did not send: absent as null is.
    template <typename T>
    std::optional<T> laterInteger(const char* key) {
        // A missing key returns without touching valid_, while a key that is present gets the full
        // check, so a bytes_in of "12" still spoils the object.
        return member(key) ? optionalInteger<T>(key) : std::nullopt;
    }

private:
    const json* member(const char* key) {
        const auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }

    // Null gives none; anything `read` cannot take makes the whole object invalid.
    template <typename Read>
    auto optional(const char* key, Read read) -> decltype(read(std::declval<const json&>())) {
        const json* value = member(key);
        if (value && value->is_null()) {
            return std::nullopt;
        }
        // A missing key gives none just as a refused value does, and both clear valid_. Null has
        // returned above, so none at this point means failure.
        auto taken = value ? read(*value) : std::nullopt;
        if (!taken) {
            valid_ = false;
        }
        return taken;
    }

    const json& object_;
    // Starts true and is only ever cleared, so one bad member is remembered through the later
    // reads.
    bool valid_ = true;
};

json dnsObject(const std::optional<DnsDetail>& dns) {
    if (!dns) {
        return nullptr;
    }
    // A braced list of pairs that each begin with a text becomes a JSON object, and the vectors
    // become arrays; an empty vector is written as [], not null.
    return {{kDnsServers, dns->servers},
            {kDnsDomains, dns->domains},
            {kDnsDefaultRoute, dns->defaultRoute},
            {kDnsApplied, dns->applied},
            {kDnsReason, valueOrNull(dns->reason)}};
}

bool isTextArray(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& element) { return element.is_string(); });
}

// The members of a `dns` object; none when one is missing or of another type.
std::optional<DnsDetail> dnsDetailIn(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Gives null for a missing key, so the type tests below refuse it without a further test. Only
    // reason may itself be null, which is why contains() asks for that key separately.
    const auto member = [&value](const char* key) {
        const auto found = value.find(key);
        return found == value.end() ? json() : *found;
    };
    const json servers = member(kDnsServers), domains = member(kDnsDomains);
    const json defaultRoute = member(kDnsDefaultRoute), applied = member(kDnsApplied),
               reason = member(kDnsReason);
    if (!isTextArray(servers) || !isTextArray(domains) || !defaultRoute.is_boolean() ||
        !applied.is_boolean() || !value.contains(kDnsReason) || !(reason.is_null() || reason.is_string())) {
        return std::nullopt;
    }
    // The values go in by position, in the order of DnsDetail's fields. defaultRoute and applied
    // are both bool, so swapping them would compile and mix up the two.
    return DnsDetail{servers.get<std::vector<std::string>>(), domains.get<std::vector<std::string>>(),
                     defaultRoute.get<bool>(), applied.get<bool>(),
                     reason.is_null() ? std::nullopt : std::optional(reason.get<std::string>())};
}

// An absent `dns` (an earlier service) and null read as none; anything else must be whole.
std::optional<DnsDetail> readDns(const json& object, bool& valid) {
    const auto found = object.find(kDns);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    auto dns = dnsDetailIn(*found);
    valid = valid && dns.has_value();
    return dns;
}

bool isOriginWord(const std::optional<std::string>& origin) {
    return !origin || *origin == kLaunchedOrigin || *origin == kFoundOrigin;
}

}  // namespace

// nlohmann's json keeps object keys sorted, so the line runs from bytes_in to version whatever the
// order of this list. The replace handler matters because the default one throws on malformed
// UTF-8.
std::string detailJson(const DetailReport& report) {
    const json object = {
        {kState, report.state},
        {kSince, valueOrNull(report.since)},
        {kPid, valueOrNull(report.pid)},
        {kTunnelAddress, valueOrNull(report.tunnelAddress)},
        {kServerAddress, valueOrNull(report.serverAddress)},
        {kServerPort, valueOrNull(report.serverPort)},
        {kReason, valueOrNull(report.failureReason)},
        {kInstallDirectory, report.installDirectory},
        {kProgram, report.programName},
        {kVersion, report.version},
        {kOrigin, valueOrNull(report.origin)},
        {kConnectedSince, valueOrNull(report.connectedSince)},
        {kReconnects, valueOrNull(report.reconnects)},
        {kBytesIn, valueOrNull(report.bytesIn)},
        {kBytesOut, valueOrNull(report.bytesOut)},
        {kDns, dnsObject(report.dns)},
    };
    // No indent gives one line; ensure_ascii escapes everything from U+007F up.
    return object.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::optional<DetailReport> parseDetailJson(std::string_view line) {
    const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value, which is no object, so this
    // one test covers broken JSON as well as a well-formed array or number.
    if (!object.is_object()) {
        return std::nullopt;
    }
    MemberReader read(object);
    DetailReport report{
        .state = read.text(kState),
        .since = read.optionalInteger<std::int64_t>(kSince),
        .pid = read.optionalInteger<std::int32_t>(kPid),
        .tunnelAddress = read.optionalText(kTunnelAddress),
        .serverAddress = read.optionalText(kServerAddress),
        .serverPort = read.optionalInteger<std::uint16_t>(kServerPort),
        .failureReason = read.optionalText(kReason),
        .installDirectory = read.text(kInstallDirectory),
        .programName = read.text(kProgram),
        .version = read.text(kVersion),
        .origin = read.optionalText(kOrigin),
        .connectedSince = read.laterInteger<std::int64_t>(kConnectedSince),
        .reconnects = read.laterInteger<std::int64_t>(kReconnects),
        .bytesIn = read.laterInteger<std::uint64_t>(kBytesIn),
        .bytesOut = read.laterInteger<std::uint64_t>(kBytesOut),
    };
    // readDns() works outside the MemberReader and so needs a flag of its own.
    bool dnsValid = true;
    report.dns = readDns(object, dnsValid);
    if (!read.valid() || !dnsValid || !isOriginWord(report.origin)) {
        return std::nullopt;
    }
    return report;
}

}  // namespace control
