// The tunnel record in the runtime directory: written at a launch, read and checked at start.
#include "tunnel/tunnel_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <system_error>

#include "platform/boot_id.h"
#include "platform/file_system.h"
#include "platform/log.h"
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
void removeRecordOf(const std::string& path, const TunnelRecord& record) {
    const auto text = platform::readSmallFile(path, kLongestRecord);
    if (text && parseTunnelRecord(*text) == record && platform::removeFile(path)) {
        platform::logf("tunnel process {} has ended; its record is removed", record.processId);
    }
}

void removeRecordWhenEnded(platform::RunningChild& process, const std::string& path,
                           const TunnelRecord& record) {
    process.onExit([path, record] { removeRecordOf(path, record); });
}

// Why the process with the recorded id is not the recorded tunnel; none when it is. Asked
// with the handle open, so that what is read belongs to the process the handle is on.
std::optional<std::string> mismatchOf(const TunnelRecord& record) {
    if (platform::readBootId() != record.bootId) {
        return "it was made before the system last started";
    }
    const auto status = platform::readProcessStat(record.processId);
    if (!status) {
        return "the process has gone";
    }
    if (status->commandName != record.commandName) {
        return "the process runs under another command name";
    }
    return std::nullopt;
}

void logDiscarded(const std::string& path, std::string_view reason, platform::LogSink& log) {
    platform::logf(log, "tunnel record {} removed, nothing signalled: {}", path, reason);
}

void discardRecord(const std::string& path, std::string_view reason, platform::LogSink& log) {
    platform::removeFile(path);
    logDiscarded(path, reason, log);
}

}  // namespace

std::string tunnelRecordPath(const platform::Settings& settings) {
    return settings.runtimeDirectory + "/tunnel";
}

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
                          const platform::Settings& settings, platform::LogSink& log) {
    const auto startTime = process->startTime();
    const auto bootId = platform::readBootId();
    if (!startTime || !bootId) {
        platform::logf(log, "tunnel process {} not recorded: its start or the boot is not known",
                       process->processId());
        return;
    }
    const TunnelRecord record{process->processId(), *startTime, *bootId, settings.programName};
    const std::string path = tunnelRecordPath(settings);
    try {
        platform::replaceFileAtomically(path, formatTunnelRecord(record));
    } catch (const std::system_error& failure) {
        platform::logf(log, "tunnel process {} not recorded: {}", record.processId, failure.what());
        return;
    }
    removeRecordWhenEnded(*process, path, record);
}

std::shared_ptr<platform::RunningChild> adoptRecordedTunnel(const platform::Settings& settings,
                                                            platform::LogSink& log) {
    const std::string path = tunnelRecordPath(settings);
    const auto text = platform::readSmallFile(path, kLongestRecord);
    if (!text) {
        // Missing, or there but no small regular file.
        if (platform::removeFile(path)) {
            logDiscarded(path, "it is not a small regular file", log);
        }
        return nullptr;
    }
    const auto record = parseTunnelRecord(*text);
    if (!record) {
        discardRecord(path, "it cannot be read", log);
        return nullptr;
    }
    std::optional<platform::ProcessHandle> handle;
    if (platform::ProcessHandle::open(record->processId, record->startTime, handle) != 0) {
        discardRecord(path, fmt::format("process {} has gone or is another one", record->processId), log);
        return nullptr;
    }
    if (const auto mismatch = mismatchOf(*record)) {
        discardRecord(path,
                      fmt::format("process {} is not the recorded tunnel: {}", record->processId, *mismatch),
                      log);
        return nullptr;
    }
    platform::logf(log,
                   "tunnel process {} launched by an earlier run of the service still runs; followed again",
                   record->processId);
    auto process = platform::RunningChild::adopt(std::move(*handle));
    removeRecordWhenEnded(*process, path, *record);
    return process;
}

}  // namespace tunnel
