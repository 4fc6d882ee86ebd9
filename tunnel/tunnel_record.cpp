// The tunnel record in the runtime directory: written at a launch, read and checked at start.
#include "tunnel/tunnel_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <system_error>

#include "platform/boot_id.h"
#include "platform/log.h"
#include "platform/process_credentials.h"
#include "platform/process_handle.h"
#include "platform/process_status.h"

namespace tunnel {

namespace {

constexpr std::string_view kHeader = "quillwort tunnel record 1";
constexpr std::array<std::string_view, 4> kKeys = {"pid", "start", "boot", "program"};
constexpr std::size_t kLongestRecord = 512;

template <typename Number>
std::optional<Number> numberFrom(std::string_view text) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() ? std::optional(number) : std::nullopt;
}

// Printable ASCII without blanks: what a boot id and a command name given by option hold.
bool isPlainWord(std::string_view text) {
    return !text.empty() && text.find_first_not_of(
                                "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~") == std::string_view::npos;
}

// The values of the record's lines "<key> <value>", in the order of kKeys, after the header.
std::optional<std::array<std::string_view, kKeys.size()>> valuesOf(std::string_view text) {
    if (!text.starts_with(kHeader) || !text.substr(kHeader.size()).starts_with('\n')) {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size() + 1);
    std::array<std::string_view, kKeys.size()> values;
    for (std::size_t index = 0; index < kKeys.size(); ++index) {
        const auto lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        if (lineEnd == std::string_view::npos || !line.starts_with(kKeys[index]) ||
            !line.substr(kKeys[index].size()).starts_with(' ')) {
            return std::nullopt;
        }
        values[index] = line.substr(kKeys[index].size() + 1);
        text.remove_prefix(lineEnd + 1);
    }
    return text.empty() ? std::optional(values) : std::nullopt;
}

// Removes the record when it still names this process, and not a later launch's.
void removeRecordOf(const platform::RuntimeDirectory& directory, const TunnelRecord& record) {
    const auto held = directory.readSmallFile(kTunnelRecordName, kLongestRecord);
    if (held && parseTunnelRecord(held->contents) == record && directory.removeFile(kTunnelRecordName)) {
        platform::logf("tunnel process {} has ended; its record is removed", record.processId);
    }
}

void removeRecordWhenEnded(platform::RunningChild& process, const platform::RuntimeDirectory& directory,
                           const TunnelRecord& record) {
    process.onExit([&directory, record] { removeRecordOf(directory, record); });
}

// Why the record's file cannot be the service's own; none when it can. Only the service's
// user can have written a file of its own of mode 0600 in its directory.
std::optional<std::string> untrustedFile(const platform::HeldFile& file, std::uint32_t serviceUser) {
    if (file.owner != serviceUser) {
        return fmt::format("it belongs to user {}, not to the service's user {}", file.owner, serviceUser);
    }
    if (file.mode != 0600) {
        return fmt::format("its mode is {:04o}, not 0600", file.mode);
    }
    return std::nullopt;
}

// Why the process with the recorded id is not the recorded tunnel; none when it is. Asked
// with the handle open, so that what is read belongs to the process the handle is on. The
// name is the configured program's, whatever the record says.
std::optional<std::string> mismatchOf(const TunnelRecord& record, const std::string& programName,
                                      std::uint32_t serviceUser) {
    if (platform::readBootId() != record.bootId) {
        return "it was made before the system last started";
    }
    const auto status = platform::readProcessStat(record.processId);
    const auto credentials = platform::readProcessCredentials(record.processId);
    if (!status || !credentials) {
        return "the process has gone";
    }
    if (status->commandName != programName) {
        return fmt::format("the process runs under another command name ({})", status->commandName);
    }
    const std::uint32_t realUser = credentials->userIds[0];
    const std::uint32_t effectiveUser = credentials->userIds[1];
    if (realUser != serviceUser || effectiveUser != serviceUser) {
        return fmt::format("the process runs as user {}, not as the service's user {}", effectiveUser,
                           serviceUser);
    }
    return std::nullopt;
}

void logDiscarded(const platform::RuntimeDirectory& directory, std::string_view reason,
                  platform::LogSink& log) {
    platform::logf(log, "tunnel record {}/{} removed, nothing signalled: {}", directory.path(),
                   kTunnelRecordName, reason);
}

void discardRecord(const platform::RuntimeDirectory& directory, std::string_view reason,
                   platform::LogSink& log) {
    directory.removeFile(kTunnelRecordName);
    logDiscarded(directory, reason, log);
}

// The record in the directory when the service can trust it; otherwise none, the record
// removed and why logged.
std::optional<TunnelRecord> trustedRecord(const platform::Settings& settings,
                                          const platform::RuntimeDirectory& directory,
                                          platform::LogSink& log) {
    const auto file = directory.readSmallFile(kTunnelRecordName, kLongestRecord);
    if (!file) {
        // Missing, or there but no small regular file.
        if (directory.removeFile(kTunnelRecordName)) {
            logDiscarded(directory, "it is not a small regular file", log);
        }
        return std::nullopt;
    }
    if (const auto untrusted = untrustedFile(*file, directory.ownerId())) {
        discardRecord(directory, *untrusted, log);
        return std::nullopt;
    }
    const auto record = parseTunnelRecord(file->contents);
    if (!record) {
        discardRecord(directory, "it cannot be read", log);
        return std::nullopt;
    }
    if (record->commandName != settings.programName) {
        discardRecord(directory, fmt::format("it was made for another program ({})", record->commandName),
                      log);
        return std::nullopt;
    }
    return record;
}

}  // namespace

std::string formatTunnelRecord(const TunnelRecord& record) {
    return fmt::format("{}\npid {}\nstart {}\nboot {}\nprogram {}\n", kHeader, record.processId,
                       record.startTime, record.bootId, record.commandName);
}

std::optional<TunnelRecord> parseTunnelRecord(std::string_view text) {
    const auto values = valuesOf(text);
    if (!values) {
        return std::nullopt;
    }
    const auto processId = numberFrom<std::int32_t>((*values)[0]);
    const auto startTime = numberFrom<std::uint64_t>((*values)[1]);
    if (!processId || *processId <= 0 || !startTime || !isPlainWord((*values)[2]) ||
        !isPlainWord((*values)[3])) {
        return std::nullopt;
    }
    return TunnelRecord{*processId, *startTime, std::string((*values)[2]), std::string((*values)[3])};
}

void recordLaunchedTunnel(const std::shared_ptr<platform::RunningChild>& process,
                          const platform::Settings& settings, const platform::RuntimeDirectory& directory,
                          platform::LogSink& log) {
    const auto startTime = process->startTime();
    const auto bootId = platform::readBootId();
    if (!startTime || !bootId) {
        platform::logf(log, "tunnel process {} not recorded: its start or the boot is not known",
                       process->processId());
        return;
    }
    const TunnelRecord record{process->processId(), *startTime, *bootId, settings.programName};
    try {
        directory.replaceFile(kTunnelRecordName, formatTunnelRecord(record));
    } catch (const std::system_error& failure) {
        platform::logf(log, "tunnel process {} not recorded: {}", record.processId, failure.what());
        return;
    }
    removeRecordWhenEnded(*process, directory, record);
}

std::shared_ptr<platform::RunningChild> adoptRecordedTunnel(const platform::Settings& settings,
                                                            const platform::RuntimeDirectory& directory,
                                                            platform::LogSink& log) {
    const auto record = trustedRecord(settings, directory, log);
    if (!record) {
        return nullptr;
    }
    std::optional<platform::ProcessHandle> handle;
    if (platform::ProcessHandle::open(record->processId, record->startTime, handle) != 0) {
        discardRecord(directory, fmt::format("process {} has gone or is another one", record->processId),
                      log);
        return nullptr;
    }
    if (const auto mismatch = mismatchOf(*record, settings.programName, directory.ownerId())) {
        discardRecord(directory,
                      fmt::format("process {} is not the recorded tunnel: {}", record->processId, *mismatch),
                      log);
        return nullptr;
    }
    platform::logf(log,
                   "tunnel process {} launched by an earlier run of the service still runs; followed again",
                   record->processId);
    auto process = platform::RunningChild::adopt(std::move(*handle));
    removeRecordWhenEnded(*process, directory, *record);
    return process;
}

}  // namespace tunnel
