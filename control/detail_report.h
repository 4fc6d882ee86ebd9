// The DETAIL reply's object: what the service knows about its tunnel, as one line of JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// The tunnel's DNS: what its server pushed, and whether it is applied to the tunnel's link.
struct DnsDetail {
    std::vector<std::string> servers{};  // "10.8.0.1", "[fd00::53]:5353"
    std::vector<std::string> domains{};  // "corp.example"; routing only "~corp.example"; every name "~."
    bool defaultRoute = false;
    bool applied = false;
    std::optional<std::string> reason{};  // why it is not applied

    bool operator==(const DnsDetail&) const = default;
};

// What the DETAIL request tells. No user name, password or command-line head is ever in it.
struct DetailReport {
    // "NONE" when there is no tunnel, else the last state word, or "RUNNING" for a tunnel
    // found from before this run of the service whose state is not known yet.
    std::string state{};
    std::optional<std::int64_t> since{};  // seconds since the epoch of the last change of state
    std::optional<std::int32_t> pid{};    // the tunnel's process id
    std::optional<std::string> tunnelAddress{}, serverAddress{};  // from the last state report
    std::optional<std::uint16_t> serverPort{};
    std::optional<std::string> failureReason{};  // why the last attempt failed, in words
    std::string installDirectory{}, programName{}, version{};
    std::optional<std::string> origin{};  // "launched" or "found"
    // Once the tunnel has been up: since when, how often it came up again, OpenVPN's byte counts.
    std::optional<std::int64_t> connectedSince{}, reconnects{};
    std::optional<std::uint64_t> bytesIn{}, bytesOut{};
    std::optional<DnsDetail> dns{};  // none while the server pushed no DNS

    bool operator==(const DetailReport&) const = default;
};

// The words of `origin`.
inline constexpr std::string_view kLaunchedOrigin = "launched";
inline constexpr std::string_view kFoundOrigin = "found";

// The report as one line of JSON with the keys state, since, pid, tunnel_address,
// server_address, server_port, reason, install_dir, program, version, origin,
// connected_since, reconnects, bytes_in, bytes_out and dns, null where a value is absent. The line
// holds only printable ASCII: no newline, and every control character and every character beyond
// ASCII written as a \u escape. Texts are taken as UTF-8; a byte that is not part of well-formed
// UTF-8 is written as U+FFFD.
std::string detailJson(const DetailReport& report);

// Reads such a line back (trailing white space, a newline say, is allowed). Strict: anything
// but one JSON object with every key above, each of its type (a text, an integer in range,
// or null where the value may be absent) and an origin of "launched" or "found", gives none;
// only connected_since, reconnects, bytes_in and bytes_out, added later, may be missing.
// Keys beyond these are ignored, so that a later service may add some.
//
// `dns` is null, or an object with servers and domains (arrays of texts), default_route and
// applied (booleans) and reason (a text or null). A line without it (from an earlier
// service) reads as no DNS; a `dns` of another shape is refused like any other member.
std::optional<DetailReport> parseDetailJson(std::string_view line);

}  // namespace control
