// Snapshots of the service user's processes, found and killed by command name.
#include "tunnel/ja_process_info.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/error_text.h"
#include "platform/log.h"

namespace tunnel {

namespace {

// Takes a snapshot of the system's process table and answers questions about it by command name.
// obtainFreshProcessList must run first: it has getBSDProcessList fetch every user's records,
// keeps those of the service user, and fills a name list, a name-to-record map and a count.
// findProcessWithName searches the list, while getProcessPID and killProcessWithName use the map.
// Before the first refresh, and after a failed one, lookups find nothing and kills return false.
constexpr const char* getBSDProcessListOperation =
    "-[JAProcessInfo getBSDProcessList:withNumberOfProcesses:]";

// A broken promise of a caller: stops the process, naming the condition, the operation
// and the source file. (The builtins rather than std::source_location, which clang 14
// cannot give with this standard library.)
void assertCondition(bool holds, const char* condition, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
    if (holds) {
        return;
    }
    const std::string message =
        fmt::format("Assertion failure in {}, {}:{}: {}", getBSDProcessListOperation, file, line, condition);
    platform::log(message);
    platform::writeStandardError(message + "\n");
    std::abort();
}

// strnlen stops at the size of the field, because a name that fills it may have no terminating
// zero. A searched name longer than the field therefore never matches.
std::string commandNameOf(const platform::ProcessRecord& record) {
    return std::string(record.commandName, strnlen(record.commandName, sizeof(record.commandName)));
}

}  // namespace

std::int32_t JAProcessInfo::getBSDProcessList(ProcessRecordBuffer* procList, std::size_t* procCount) {
    assertCondition(procList != nullptr, "procList != NULL");
    assertCondition(*procList == nullptr, "*procList == NULL");
    assertCondition(procCount != nullptr, "procCount != NULL");

    *procCount = 0;
    platform::ProcessTable& table = table_;
    std::int32_t err = 0;
    ProcessRecordBuffer result;
    std::size_t length = 0;
    // The table may grow between asking its length and fetching it; then ask again.
    for (;;) {
        err = table.fetchRecords(nullptr, length);
        if (err != 0) {
            break;
        }
        // malloc(0) may return null, which the next check would take for ENOMEM, so at least one
        // byte is asked for. The memory must come from malloc because FreeDeleter releases it with
        // free.
        result.reset(static_cast<platform::ProcessRecord*>(std::malloc(std::max<std::size_t>(length, 1))));
        if (result == nullptr) {
            err = ENOMEM;
            break;
        }
        err = table.fetchRecords(result.get(), length);
        if (err != ENOMEM) {
            break;
        }
        assertCondition(result != nullptr, "result != NULL");
        result.reset();
    }
    if (err != 0) {
        result.reset();
    } else {
        *procList = std::move(result);
        *procCount = length / sizeof(platform::ProcessRecord);
    }
    // Holds for an empty table too: a length of 0 still gives a one-byte buffer, so *procList is
    // set and *procCount is 0.
    assertCondition((err == 0) == (*procList != nullptr), "(err == 0) == (*procList != NULL )");
    return err;
}

void JAProcessInfo::obtainFreshProcessList() {
    ProcessRecordBuffer records;
    std::size_t count = 0;
    if (getBSDProcessList(&records, &count) != 0) {
        // -1 tells a failed refresh from a snapshot without processes, whose count is 0.
        setNumberOfProcesses(-1);
        processList_.reset();
        dict_.reset();
        return;
    }
    dict_.emplace();
    processList_.emplace();
    const std::uint32_t ownUser = platform::serviceUserId();
    for (std::size_t index = 0; index < count; ++index) {
        if (records[index].realUserId != ownUser) {
            continue;
        }
        // The map takes its copy of the name before the list moves it away; the other order would
        // file the record under a moved-from string. With two processes of one name, ids 210 and
        // then 340, the list and the count hold both, but the map keeps only 340.
        std::string name = commandNameOf(records[index]);
        (*dict_)[name] = records[index];
        processList_->push_back(std::move(name));
    }
    setNumberOfProcesses(static_cast<std::int32_t>(processList_->size()));
}

bool JAProcessInfo::findProcessWithName(const std::string& name) const {
    return processList_ && std::find(processList_->begin(), processList_->end(), name) != processList_->end();
}

std::int32_t JAProcessInfo::getProcessPID(const std::string& name) const {
    std::optional<std::int32_t> found;
    if (dict_) {
        if (const auto entry = dict_->find(name); entry != dict_->end()) {
            found = entry->second.processId;
        }
    }
    platform::logf(log_, "going to return pid=[{}]", found ? std::to_string(*found) : "(null)");
    const std::int32_t processId = found.value_or(0);
    platform::logf(log_, "actual return pid={}", processId);
    return processId;
}

bool JAProcessInfo::killProcessWithName(const std::string& name) {
    if (!dict_) {
        return false;
    }
    const auto entry = dict_->find(name);
    if (entry == dict_->end()) {
        return false;
    }
    platform::logf(log_, "Going to kill pid={}", entry->second.processId);
    // Success means the signal was sent, not that the process has ended. The snapshot is left as
    // it was, so the name is still found until the next refresh.
    const int error = table_.sendSignal(entry->second, SIGKILL);
    if (error == 0) {
        return true;
    }
    platform::logf(log_, "could not kill process and error={} {}", error, platform::errorText(error));
    return false;
}

}  // namespace tunnel
