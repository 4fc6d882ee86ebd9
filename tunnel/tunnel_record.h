// The record of the launched tunnel process, kept so that a restarted service knows its tunnel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/running_child.h"
#include "platform/runtime_directory.h"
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

// The record's entry in the runtime directory.
inline constexpr std::string_view kTunnelRecordName = "tunnel";

// The record as its file holds it, and read back; none for anything else.
std::string formatTunnelRecord(const TunnelRecord& record);
std::optional<TunnelRecord> parseTunnelRecord(std::string_view text);

// Records a tunnel process just launched in the runtime directory (replacing the entry in
// one step, mode 0600); the record is removed once the process has ended (logged to the
// system log). A record that cannot be made is logged to the given sink. The directory must
// outlive the process's end.
void recordLaunchedTunnel(const std::shared_ptr<platform::RunningChild>& process,
                          const platform::Settings& settings, const platform::RuntimeDirectory& directory,
                          platform::LogSink& log = platform::systemLog());

// The tunnel process that an earlier run of the service recorded in the runtime directory,
// followed again through a handle. The record is trusted only when it is a regular file of
// the service's user (the directory's owner) of mode 0600, made for the configured program;
// the process is taken only when the one with the recorded id still runs with the recorded
// start time and boot, as the service's user, under the configured program's name (checked
// after the handle is open, so that the handle is on that very process). Otherwise none,
// and a record found is removed: nothing is signalled. Logs what it finds to the given sink.
// The directory must outlive the process's end.
std::shared_ptr<platform::RunningChild> adoptRecordedTunnel(const platform::Settings& settings,
                                                            const platform::RuntimeDirectory& directory,
                                                            platform::LogSink& log = platform::systemLog());

}  // namespace tunnel
