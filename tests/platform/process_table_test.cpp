// The process table: names, zombies, a short buffer, real user, start time and signals.
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/process_handle.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace platform {
namespace {

// Asks for the size with a null buffer, then fetches into a buffer of that size plus one record.
// Length counts bytes both ways: capacity going in, bytes filled coming out. Processes may start
// between the two calls, so ENOMEM starts again with a new size; the loop ends at the first fetch
// that gives another result. The lookups below work on the vector returned here, a snapshot that
// may be out of date at once.
std::vector<ProcessRecord> fetchWholeTable() {
    for (;;) {
        std::size_t length = 0;
        EXPECT_EQ(processTable().fetchRecords(nullptr, length), 0);
        // The division rounds down and the extra record makes up for it; it also leaves room for
        // one more process and keeps the vector from being empty.
        std::vector<ProcessRecord> records(length / sizeof(ProcessRecord) + 1);
        length = records.size() * sizeof(ProcessRecord);
        const int error = processTable().fetchRecords(records.data(), length);
        if (error == ENOMEM) {
            continue;
        }
        EXPECT_EQ(error, 0);
        EXPECT_EQ(length % sizeof(ProcessRecord), 0u);
        // Cuts off the unfilled records, whose zeroed fields would otherwise look like processes
        // with id 0.
        records.resize(length / sizeof(ProcessRecord));
        return records;
    }
}

std::optional<std::string> commandNameOf(const std::vector<ProcessRecord>& records, std::int32_t processId) {
    for (const auto& record : records) {
        if (record.processId == processId) {
            // The length is bounded by the array, so a name that fills it without a terminating
            // null is still read correctly.
            return std::string(record.commandName, strnlen(record.commandName, sizeof(record.commandName)));
        }
    }
    return std::nullopt;
}

TEST(ProcessTableTest, ListsRunningProcessesUnderTheirShortenedCommandNames) {
    testsupport::TempDir directory;
    const std::string longName = testsupport::uniqueProgramName() + "-long-name";
    testsupport::installTool("test_idle", directory / longName);
    testsupport::HelperProcess helper(directory / longName);

    const auto records = fetchWholeTable();
    // Linux keeps a command name in 16 bytes with the terminating null, so 15 characters are left
    // of a longer file name.
    EXPECT_EQ(commandNameOf(records, helper.pid()), longName.substr(0, 15));
    // Holds only while the test program itself is called platform_tests; at 14 characters that
    // name is not shortened.
    EXPECT_EQ(commandNameOf(records, ::getpid()), "platform_tests");
}

TEST(ProcessTableTest, LeavesOutAnExitedChildThatIsNotReapedYet) {
    testsupport::TempDir directory;
    testsupport::installTool("test_idle", directory / "test_idle");
    testsupport::HelperProcess helper(directory / "test_idle", {"0"});
    // A zombie keeps its id until its parent waits for it, so the missing entry below means that
    // the table left it out, not that the id was gone.
    ASSERT_TRUE(testsupport::waitUntilZombie(helper.pid()));

    EXPECT_EQ(commandNameOf(fetchWholeTable(), helper.pid()), std::nullopt);
}

TEST(ProcessTableTest, ReportsABufferTooSmallForTheTableAsENOMEM) {
    ProcessRecord one{};
    std::size_t length = sizeof(one);
    // Room for a single record is too little as soon as two processes are listed.
    EXPECT_EQ(processTable().fetchRecords(&one, length), ENOMEM);
}

// Fetches a new table on each call, so two records obtained through it come from different
// moments.
std::optional<ProcessRecord> recordOf(std::int32_t processId) {
    for (const auto& record : fetchWholeTable()) {
        if (record.processId == processId) {
            return record;
        }
    }
    return std::nullopt;
}

TEST(ProcessTableTest, RecordsTheRealUserAndTheStartTime) {
    testsupport::TempDir directory;
    testsupport::installTool("test_idle", directory / "test_idle");
    testsupport::HelperProcess helper(directory / "test_idle");

    const auto own = recordOf(::getpid());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->realUserId, ::getuid());
    EXPECT_EQ(serviceUserId(), ::geteuid());
    const auto child = recordOf(helper.pid());
    ASSERT_TRUE(child.has_value());
    // The handle code reads the start time by itself; both must agree exactly, since the pair of
    // id and start time is what identifies a process. An empty optional compares unequal and fails
    // the check.
    EXPECT_EQ(child->startTime, processStartTime(helper.pid()));
    // The child started later, but both may fall within the same step of the clock, so equal times
    // are accepted.
    EXPECT_GE(child->startTime, own->startTime);
}

TEST(ProcessTableTest, SignalsTheProcessOfARecordAndNoOtherOfItsId) {
    testsupport::TempDir directory;
    testsupport::installTool("test_idle", directory / "test_idle");
    testsupport::HelperProcess helper(directory / "test_idle");
    const auto record = recordOf(helper.pid());
    ASSERT_TRUE(record.has_value());

    // The same id with another start time is another process.
    ProcessRecord earlier = *record;
    earlier.startTime -= 1;
    EXPECT_EQ(processTable().sendSignal(earlier, SIGKILL), ESRCH);
    // Waits a while, because a signal sent by mistake would take a moment to show.
    EXPECT_FALSE(helper.waitUntilKilled(std::chrono::milliseconds(200)));

    EXPECT_EQ(processTable().sendSignal(*record, SIGKILL), 0);
    EXPECT_TRUE(helper.waitUntilKilled());
    EXPECT_EQ(processTable().sendSignal(*record, SIGKILL), ESRCH);
    ProcessRecord missing = *record;
    // The largest 32-bit value lies far above the highest process id Linux hands out (about four
    // million), so no process can have it.
    missing.processId = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(processTable().sendSignal(missing, SIGKILL), ESRCH);
}

}  // namespace
}  // namespace platform
