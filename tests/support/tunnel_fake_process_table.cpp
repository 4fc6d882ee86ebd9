// A process table whose processes, growth and signals the test decides.
#include "support/tunnel_fake_process_table.h"

#include <cerrno>
#include <cstring>

namespace testsupport {

// Serves a test's own list of processes in two steps: a null buffer asks for the length in bytes,
// and a second call fills the buffer. Processes queued to start join the list at the fill, so the
// length learnt before can be too small and give ENOMEM. Signals are only noted down, with the
// result the test chose.
platform::ProcessRecord FakeProcessTable::record(std::int32_t processId, const std::string& commandName,
                                                 std::uint32_t realUserId) {
    platform::ProcessRecord record{};
    record.processId = processId;
    record.realUserId = realUserId;
    // The record starts zeroed and its last byte is left alone, so a cut name still ends in zero.
    std::strncpy(record.commandName, commandName.c_str(), sizeof(record.commandName) - 1);
    return record;
}

int FakeProcessTable::fetchRecords(platform::ProcessRecord* buffer, std::size_t& length) {
    if (fetchFailure != 0) {
        return fetchFailure;
    }
    if (buffer == nullptr) {
        ++lengthQueries;
        length = neededLength();
        return 0;
    }
    records.insert(records.end(), startingDuringFirstFetch.begin(), startingDuringFirstFetch.end());
    startingDuringFirstFetch.clear();
    if (length < neededLength()) {
        return ENOMEM;
    }
    std::memcpy(static_cast<void*>(buffer), records.data(), records.size() * sizeof(platform::ProcessRecord));
    length = neededLength();
    return 0;
}

std::size_t FakeProcessTable::neededLength() const {
    return records.size() * sizeof(platform::ProcessRecord) + extraFilledBytes;
}

int FakeProcessTable::sendSignal(const platform::ProcessRecord& process, int signalNumber) {
    signalsSent.emplace_back(process.processId, signalNumber);
    return signalFailure;
}

}  // namespace testsupport
