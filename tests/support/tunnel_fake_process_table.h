// FakeProcessTable: a process table under the test's control, shaped like the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_table.h"

namespace testsupport {

// A process table under the test's control, in the shape of the system's.
class FakeProcessTable : public platform::ProcessTable {
public:
    // A process of the service's own user unless another user id is given.
    static platform::ProcessRecord record(std::int32_t processId, const std::string& commandName,
                                          std::uint32_t realUserId = platform::serviceUserId());

    int fetchRecords(platform::ProcessRecord* buffer, std::size_t& length) override;
    int sendSignal(const platform::ProcessRecord& process, int signalNumber) override;

    std::vector<platform::ProcessRecord> records;
    // Processes that appear between the first length query and the fill that follows it.
    std::vector<platform::ProcessRecord> startingDuringFirstFetch;
    // Bytes the fill reports beyond the whole records (a record of a different size).
    std::size_t extraFilledBytes = 0;
    int fetchFailure = 0;   // error number of every fetch, when not 0
    int signalFailure = 0;  // error number of every signal, when not 0

    int lengthQueries = 0;
    std::vector<std::pair<std::int32_t, int>> signalsSent;  // process id and signal, in order

private:
    std::size_t neededLength() const;
};

}  // namespace testsupport
