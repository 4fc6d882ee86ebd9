// The DETAIL reply's content: what the service knows of the tunnel and of itself, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace control {

struct DetailReport {
    std::string state;  // "NONE" when no tunnel, else the last state word, or "RUNNING" for a tunnel found
                        // from before
    std::optional<std::int64_t> since;
    std::optional<std::int32_t> pid;
    std::optional<std::string> tunnelAddress, serverAddress;
    std::optional<std::uint16_t> serverPort;
    std::optional<std::string> failureReason;
    std::string installDirectory, programName, version;
    std::optional<std::string> origin;  // "launched" or "found"

    bool operator==(const DetailReport&) const = default;
};

// One line of JSON, without a newline: keys state, since, pid, tunnel_address,
// server_address, server_port, reason, install_dir, program, version, origin; null where absent.
std::string detailJson(const DetailReport& report);

// The report in a line of that JSON; none when it is not such an object.
std::optional<DetailReport> parseDetailJson(std::string_view json);

}  // namespace control
