// Process snapshots of the service's own user: listing, finding and killing by exact name.
#include "tunnel/ja_process_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_fake_process_table.h"

namespace tunnel {
namespace {

using testsupport::FakeProcessTable;

// Checks how JAProcessInfo takes snapshots and acts on them, first against a scripted process
// table, then against the system's own. A fixture test fills table_, calls obtainFreshProcessList
// and queries info_; changes to the table count only from the next refresh. Signals end up in
// table_.signalsSent, so a test can prove that nothing was killed. The system tests start real
// helper processes under unique names, because killing goes by name.
class JAProcessInfoTest : public testing::Test {
protected:
    FakeProcessTable table_;
    testsupport::CapturedLog log_;
    // Declared last because it is built from table_ and log_, which must exist before it and
    // outlive it.
    JAProcessInfo info_{table_, log_};
};

TEST_F(JAProcessInfoTest, KnowsNothingBeforeTheFirstRefresh) {
    table_.records = {FakeProcessTable::record(10, "openvpn")};
    // -1 means that there is no snapshot, as opposed to 0 for a snapshot without processes. The
    // table does hold an openvpn record, but nothing has fetched it yet.
    EXPECT_EQ(info_.numberOfProcesses(), -1);
    EXPECT_FALSE(info_.processList().has_value());
    EXPECT_FALSE(info_.findProcessWithName("openvpn"));
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    // 0 stands for "not found", both here and in the absence of a snapshot.
    EXPECT_EQ(info_.getProcessPID("openvpn"), 0);
    EXPECT_TRUE(table_.signalsSent.empty());
}

TEST_F(JAProcessInfoTest, ListsEveryProcessInTheTablesOrderAndAnswersByExactName) {
    table_.records = {FakeProcessTable::record(1, "launchd"), FakeProcessTable::record(7, "openvpn"),
                      FakeProcessTable::record(9, "bash")};
    info_.obtainFreshProcessList();

    EXPECT_EQ(info_.numberOfProcesses(), 3);
    EXPECT_EQ(info_.processList(), (std::vector<std::string>{"launchd", "openvpn", "bash"}));
    EXPECT_TRUE(info_.findProcessWithName("openvpn"));
    // Differs from the listed name only in case, and the next one is a mere prefix; neither may
    // match.
    EXPECT_FALSE(info_.findProcessWithName("OpenVPN"));
    EXPECT_FALSE(info_.findProcessWithName("openvp"));
    EXPECT_EQ(info_.getProcessPID("openvpn"), 7);
}

TEST_F(JAProcessInfoTest, OfSeveralProcessesOfOneNameKnowsAndKillsOnlyTheLast) {
    // The last openvpn has the lower pid, 12 after 30, so picking the highest pid instead of the
    // last record would fail the test.
    table_.records = {FakeProcessTable::record(30, "openvpn"), FakeProcessTable::record(5, "sshd"),
                      FakeProcessTable::record(12, "openvpn")};
    info_.obtainFreshProcessList();

    EXPECT_EQ(info_.processList(), (std::vector<std::string>{"openvpn", "sshd", "openvpn"}));
    EXPECT_EQ(info_.getProcessPID("openvpn"), 12);
    EXPECT_TRUE(info_.killProcessWithName("openvpn"));
    EXPECT_EQ(table_.signalsSent, (std::vector<std::pair<std::int32_t, int>>{{12, SIGKILL}}));
}

TEST_F(JAProcessInfoTest, ListsFindsAndKillsOnlyTheServiceUsersProcesses) {
    const std::uint32_t otherUser = platform::serviceUserId() + 1;
    // The other user's openvpn comes after the service user's. Without the filter by user, the
    // rule that the last record wins would choose pid 9 instead of 7.
    table_.records = {FakeProcessTable::record(7, "openvpn"), FakeProcessTable::record(5, "sshd", otherUser),
                      FakeProcessTable::record(9, "openvpn", otherUser)};
    info_.obtainFreshProcessList();

    EXPECT_EQ(info_.numberOfProcesses(), 1);
    EXPECT_EQ(info_.processList(), std::vector<std::string>{"openvpn"});
    EXPECT_EQ(info_.getProcessPID("openvpn"), 7);
    EXPECT_TRUE(info_.killProcessWithName("openvpn"));
    EXPECT_EQ(table_.signalsSent, (std::vector<std::pair<std::int32_t, int>>{{7, SIGKILL}}));

    // Forgets the signal sent to pid 7, so that the final check sees only what the second snapshot
    // causes.
    table_.signalsSent.clear();
    table_.records = {FakeProcessTable::record(9, "openvpn", otherUser)};
    info_.obtainFreshProcessList();
    // The refresh succeeded and every record was filtered out, hence 0 and not -1.
    EXPECT_EQ(info_.numberOfProcesses(), 0);
    EXPECT_FALSE(info_.findProcessWithName("openvpn"));
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(table_.signalsSent.empty());
}

TEST_F(JAProcessInfoTest, KillsNothingForANameWithoutProcess) {
    table_.records = {FakeProcessTable::record(5, "sshd")};
    info_.obtainFreshProcessList();
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(table_.signalsSent.empty());
}

TEST_F(JAProcessInfoTest, LogsASignalThatCouldNotBeSent) {
    table_.records = {FakeProcessTable::record(44, "openvpn")};
    // The process is in the snapshot but the signal fails, as when a process ends between the
    // refresh and the kill. The kill must then report false and log the error number with its
    // text.
    table_.signalFailure = ESRCH;
    info_.obtainFreshProcessList();
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(log_.contains("could not kill process and error=3 No such process"));
}

TEST_F(JAProcessInfoTest, FetchesAgainWhenTheTableGrowsBetweenLengthAndFill) {
    table_.records = {FakeProcessTable::record(1, "init")};
    // Two processes appear between the length query and the fill, so room for one record no longer
    // suffices. The refresh has to ask for the length again, which makes two queries, and ends
    // with 1 + 2 = 3 records.
    table_.startingDuringFirstFetch = {FakeProcessTable::record(2, "openvpn"),
                                       FakeProcessTable::record(3, "sh")};
    info_.obtainFreshProcessList();

    EXPECT_EQ(table_.lengthQueries, 2);
    EXPECT_EQ(info_.numberOfProcesses(), 3);
    EXPECT_TRUE(info_.findProcessWithName("openvpn"));
}

TEST_F(JAProcessInfoTest, CountsWholeRecordsOfTheFilledLength) {
    table_.records = {FakeProcessTable::record(1, "init"), FakeProcessTable::record(2, "openvpn")};
    // With records of S bytes the filled length is 2S + S - 1. Whole division gives 2, while
    // rounding up would give 3 and count a partial record.
    table_.extraFilledBytes = sizeof(platform::ProcessRecord) - 1;
    ProcessRecordBuffer records;
    // A value the call cannot plausibly return, so that a count left unwritten shows up.
    std::size_t count = 99;
    EXPECT_EQ(info_.getBSDProcessList(&records, &count), 0);
    EXPECT_NE(records, nullptr);
    EXPECT_EQ(count, 2u);
}

TEST_F(JAProcessInfoTest, AFailedRefreshLeavesNoSnapshotAndHandsOutNoBuffer) {
    table_.records = {FakeProcessTable::record(8, "openvpn")};
    // A good snapshot comes first, so the test can tell whether a later failure really drops it or
    // leaves stale processes to be found and killed.
    info_.obtainFreshProcessList();
    ASSERT_TRUE(info_.findProcessWithName("openvpn"));

    table_.fetchFailure = EPERM;
    ProcessRecordBuffer records;
    std::size_t count = 99;
    // The error number itself is the result, and the outputs are reset: the buffer stays null and
    // the count goes from 99 to 0.
    EXPECT_EQ(info_.getBSDProcessList(&records, &count), EPERM);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 0u);

    info_.obtainFreshProcessList();
    EXPECT_EQ(info_.numberOfProcesses(), -1);
    EXPECT_FALSE(info_.processList().has_value());
    EXPECT_FALSE(info_.findProcessWithName("openvpn"));
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(table_.signalsSent.empty());
}

using JAProcessInfoDeathTest = JAProcessInfoTest;

// EXPECT_DEATH runs its statement in a child process, so the test survives each stop and can try
// the next precondition.
TEST_F(JAProcessInfoDeathTest, StopsOnACallerThatBreaksAPrecondition) {
    ProcessRecordBuffer records;
    std::size_t count = 0;
    // The text is used as a regular expression, so the brackets are escaped to match literally.
    const char* operation = "-\\[JAProcessInfo getBSDProcessList:withNumberOfProcesses:\\]";
    const std::string where = std::string(operation) + ", .*ja_process_info\\.cpp:[0-9]+: ";
    EXPECT_DEATH(info_.getBSDProcessList(nullptr, &count), where + "procList != NULL");
    EXPECT_DEATH(info_.getBSDProcessList(&records, nullptr), where + "procCount != NULL");
    // The buffer must be empty on entry; giving it memory breaks just the third precondition,
    // since both pointers are valid now.
    records.reset(static_cast<platform::ProcessRecord*>(std::malloc(sizeof(platform::ProcessRecord))));
    EXPECT_DEATH(info_.getBSDProcessList(&records, &count), where + "\\*procList == NULL");
}

// The system's own table, through a helper process started under a command name of its own.
TEST(JAProcessInfoSystemTest, FindsAndKillsAHelperUnderItsCommandName) {
    testsupport::TempDir directory;
    const std::string name = testsupport::uniqueProgramName();
    testsupport::installTool("test_idle", directory / name);
    testsupport::HelperProcess helper(directory / name);

    JAProcessInfo info;
    info.obtainFreshProcessList();
    // This test and its helper are both running, so there are at least two processes to list.
    EXPECT_GT(info.numberOfProcesses(), 1);
    EXPECT_TRUE(info.findProcessWithName(name));
    EXPECT_EQ(info.getProcessPID(name), helper.pid());
    EXPECT_TRUE(info.killProcessWithName(name));
    EXPECT_TRUE(helper.waitUntilKilled());
}

TEST(JAProcessInfoSystemTest, LeavesAnotherUsersProcessOfTheNameAlone) {
    const std::string name = testsupport::uniqueProgramName();
    testsupport::OtherUsersProcess other(name);
    if (!other.started()) {
        GTEST_SKIP() << "starting a process as another user needs root";
    }
    JAProcessInfo info;
    info.obtainFreshProcessList();
    EXPECT_FALSE(info.findProcessWithName(name));
    EXPECT_FALSE(info.killProcessWithName(name));
    // The refused kill is checked on the process itself, since the real table keeps no list of
    // signals.
    EXPECT_TRUE(other.isRunning());
}

TEST(JAProcessInfoSystemTest, KnowsALongNameOnlyByItsFirstFifteenCharacters) {
    testsupport::TempDir directory;
    const std::string name = testsupport::uniqueProgramName() + "-and-more";
    testsupport::installTool("test_idle", directory / name);
    testsupport::HelperProcess helper(directory / name);

    JAProcessInfo info;
    info.obtainFreshProcessList();
    // Linux keeps only 15 characters of a command name, so the full, longer name finds nothing and
    // callers have to ask for the shortened one.
    EXPECT_FALSE(info.findProcessWithName(name));
    EXPECT_EQ(info.getProcessPID(name.substr(0, 15)), helper.pid());
}

}  // namespace
}  // namespace tunnel
