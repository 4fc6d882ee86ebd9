// The record of the launched tunnel process, kept so that a restarted service knows its tunnel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/running_child.h"
#include "platform/settings.h"

namespace tunnel {

// What names one launched tunnel process for good and survives the launched program
// executing another (as the stdin wrapper does): its id, its start time, the boot they
// belong to, and the command name the launch gave it.
struct TunnelRecord {
    std::int32_t processId = 0;
    std::uint64_t startTime = 0;  // clock ticks after the system's start
    std::string bootId;
    std::string commandName;

    bool operator==(const TunnelRecord&) const = default;
};

// The record's file: "tunnel" in the runtime directory.
std::string tunnelRecordPath(const platform::Settings& settings);

// The record as its file holds it, and read back; none for anything else.
std::string formatTunnelRecord(const TunnelRecord& record);
std::optional<TunnelRecord> parseTunnelRecord(std::string_view text);

// Records a tunnel process just launched (replacing the file in one step, mode 0600); the
// record is removed once the process has ended (logged to the system log). A record that
// cannot be made is logged to the given sink.
void recordLaunchedTunnel(const std::shared_ptr<platform::RunningChild>& process,
                          const platform::Settings& settings, platform::LogSink& log = platform::systemLog());

// The tunnel process that an earlier run of the service recorded, followed again through a
// handle, when the process with the recorded id still runs and has the recorded start
// time, boot and command name (checked after the handle is open, so that the handle is on
// that very process). Otherwise none, and a record found is removed: nothing is signalled.
// Logs what it finds to the given sink.
std::shared_ptr<platform::RunningChild> adoptRecordedTunnel(const platform::Settings& settings,
                                                            platform::LogSink& log = platform::systemLog());

}  // namespace tunnel
