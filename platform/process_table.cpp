// Snapshots of the system's process table from /proc, and signals to its processes.
#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_handle.h"
#include "platform/process_status.h"

namespace platform {

std::optional<ProcessStatus> parseStatLine(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= line.size()) {
        return std::nullopt;
    }
    return ProcessStatus{line.substr(open + 1, close - open - 1), line[close + 2]};
}

namespace {

std::optional<std::int32_t> processIdFromEntryName(const char* name) {
    std::int32_t processId = 0;
    const char* end = name + std::strlen(name);
    const auto [rest, error] = std::from_chars(name, end, processId);
    if (error != std::errc() || rest != end || processId <= 0) {
        return std::nullopt;
    }
    return processId;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Calls visit(processId) for every process directory of /proc, in the order the kernel
// lists them, until visit answers false. Gives 0 or the error number of opening /proc.
template <typename Visit>
int forEachProcessEntry(Visit visit) {
    const Directory proc(::opendir("/proc"));
    if (!proc) {
        return errno;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto processId = processIdFromEntryName(entry->d_name);
        if (processId && !visit(*processId)) {
            break;
        }
    }
    return 0;
}

// The record of a running process, or none when it has gone, is a zombie or is dead.
std::optional<ProcessRecord> readProcessRecord(std::int32_t processId) {
    const auto status = readProcessStat(processId);
    if (!status || status->state == 'Z' || status->state == 'X') {
        return std::nullopt;
    }
    const auto userId = readRealUserId(processId);
    if (!userId) {
        return std::nullopt;
    }
    ProcessRecord record{};
    record.processId = processId;
    const auto kept = std::min(status->commandName.size(), sizeof(record.commandName) - 1);
    std::memcpy(record.commandName, status->commandName.data(), kept);
    record.realUserId = *userId;
    record.startTime = status->startTime;
    return record;
}

class ProcFileSystemTable final : public ProcessTable {
public:
    int fetchRecords(ProcessRecord* buffer, std::size_t& length) override {
        return buffer == nullptr ? measure(length) : fill(buffer, length);
    }

    int sendSignal(const ProcessRecord& process, int signalNumber) override {
        std::optional<ProcessHandle> handle;
        if (const int error = ProcessHandle::open(process.processId, process.startTime, handle); error != 0) {
            return error;
        }
        return handle->sendSignal(signalNumber);
    }

private:
    // Like the kernel's own estimate for sysctl, the length leaves room for a few
    // processes started between this call and the fill.
    static int measure(std::size_t& length) {
        std::size_t entries = 0;
        const int error = forEachProcessEntry([&](std::int32_t) {
            ++entries;
            return true;
        });
        length = (entries + entries / 10 + 8) * sizeof(ProcessRecord);
        return error;
    }

    static int fill(ProcessRecord* buffer, std::size_t& length) {
        const std::size_t capacity = length / sizeof(ProcessRecord);
        std::size_t filled = 0;
        bool tooSmall = false;
        const int error = forEachProcessEntry([&](std::int32_t processId) {
            const auto record = readProcessRecord(processId);
            if (!record) {
                return true;
            }
            if (filled == capacity) {
                tooSmall = true;
                return false;
            }
            buffer[filled++] = *record;
            return true;
        });
        if (error != 0) {
            return error;
        }
        if (tooSmall) {
            return ENOMEM;
        }
        length = filled * sizeof(ProcessRecord);
        return 0;
    }
};

}  // namespace

std::uint32_t serviceUserId() {
    return ::geteuid();
}

ProcessTable& processTable() {
    static ProcFileSystemTable table;
    return table;
}

}  // namespace platform
