// The tunnel layer's interfaces kept for callers to come (tunnel/kept/): process snapshots and line helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "support/tunnel_fake_process_table.h"
#include "tunnel/kept/ja_process_info.h"
#include "tunnel/kept/line_helpers.h"

// Process snapshots of the service's own user: listing, finding and killing by exact name.
namespace tunnel {
namespace {

using testsupport::FakeProcessTable;

// info_ is declared after table_ and log_, so both exist before it is built and outlive it. Tests
// change table_ after construction, and info_ sees the change only at its next refresh.
class JAProcessInfoTest : public testing::Test {
protected:
    FakeProcessTable table_;
    testsupport::CapturedLog log_;
    JAProcessInfo info_{table_, log_};
};

TEST_F(JAProcessInfoTest, KnowsNothingBeforeTheFirstRefresh) {
    // The table already holds a matching process, so the answers below come from the lack of a
    // snapshot and not from an empty table.
    table_.records = {FakeProcessTable::record(10, "openvpn")};
    // -1 stands for "no snapshot yet" and is distinct from 0, which a successful refresh gives
    // when no process belongs to the service's user.
    EXPECT_EQ(info_.numberOfProcesses(), -1);
    EXPECT_FALSE(info_.processList().has_value());
    EXPECT_FALSE(info_.findProcessWithName("openvpn"));
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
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
    // Names are compared whole and with case: neither another spelling nor the prefix "openvp"
    // matches "openvpn".
    EXPECT_FALSE(info_.findProcessWithName("OpenVPN"));
    EXPECT_FALSE(info_.findProcessWithName("openvp"));
    EXPECT_EQ(info_.getProcessPID("openvpn"), 7);
}

// The last record of a name wins by its place in the table, not by its process id: 12 stands after
// 30 and is chosen although it is smaller.
TEST_F(JAProcessInfoTest, OfSeveralProcessesOfOneNameKnowsAndKillsOnlyTheLast) {
    table_.records = {FakeProcessTable::record(30, "openvpn"), FakeProcessTable::record(5, "sshd"),
                      FakeProcessTable::record(12, "openvpn")};
    info_.obtainFreshProcessList();

    EXPECT_EQ(info_.processList(), (std::vector<std::string>{"openvpn", "sshd", "openvpn"}));
    EXPECT_EQ(info_.getProcessPID("openvpn"), 12);
    EXPECT_TRUE(info_.killProcessWithName("openvpn"));
    // Exactly one signal is recorded, so one kill call ends one process and leaves process 30
    // alone.
    EXPECT_EQ(table_.signalsSent, (std::vector<std::pair<std::int32_t, int>>{{12, SIGKILL}}));
}

TEST_F(JAProcessInfoTest, ListsFindsAndKillsOnlyTheServiceUsersProcesses) {
    // Adding one gives an id that is certain to differ from the service user's, whichever user
    // runs the test.
    const std::uint32_t otherUser = platform::serviceUserId() + 1;
    // The other user's openvpn stands last on purpose. Were records filtered by user only after
    // the last of a name was picked, process 9 would hide process 7.
    table_.records = {FakeProcessTable::record(7, "openvpn"), FakeProcessTable::record(5, "sshd", otherUser),
                      FakeProcessTable::record(9, "openvpn", otherUser)};
    info_.obtainFreshProcessList();

    EXPECT_EQ(info_.numberOfProcesses(), 1);
    EXPECT_EQ(info_.processList(), std::vector<std::string>{"openvpn"});
    EXPECT_EQ(info_.getProcessPID("openvpn"), 7);
    EXPECT_TRUE(info_.killProcessWithName("openvpn"));
    EXPECT_EQ(table_.signalsSent, (std::vector<std::pair<std::int32_t, int>>{{7, SIGKILL}}));

    // The fake keeps adding to its list of signals, so the kill above must be cleared before the
    // list can show that the second half sends none.
    table_.signalsSent.clear();
    table_.records = {FakeProcessTable::record(9, "openvpn", otherUser)};
    info_.obtainFreshProcessList();
    // The refresh worked but no record passed the user filter, so the count is 0 and not the -1 of
    // a missing snapshot.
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
    // The fake refuses the signal with this errno value. The kill then returns false, and the log
    // carries the number and its system text, here 3 and "No such process".
    table_.signalFailure = ESRCH;
    info_.obtainFreshProcessList();
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(log_.contains("could not kill process and error=3 No such process"));
}

TEST_F(JAProcessInfoTest, FetchesAgainWhenTheTableGrowsBetweenLengthAndFill) {
    table_.records = {FakeProcessTable::record(1, "init")};
    // These two processes appear after the length was asked and before the records are copied, so
    // a buffer sized for one record is too small for the three now there.
    table_.startingDuringFirstFetch = {FakeProcessTable::record(2, "openvpn"),
                                       FakeProcessTable::record(3, "sh")};
    info_.obtainFreshProcessList();

    // The first query leads to the fetch that falls short, the second to the one that succeeds.
    // Without the repeat the snapshot would miss both newcomers.
    EXPECT_EQ(table_.lengthQueries, 2);
    EXPECT_EQ(info_.numberOfProcesses(), 3);
    EXPECT_TRUE(info_.findProcessWithName("openvpn"));
}

TEST_F(JAProcessInfoTest, CountsWholeRecordsOfTheFilledLength) {
    table_.records = {FakeProcessTable::record(1, "init"), FakeProcessTable::record(2, "openvpn")};
    // The table reports one byte less than a whole extra record. Two records and that remainder,
    // divided by the record size, must give 2, so the partial record is dropped and not rounded
    // up.
    table_.extraFilledBytes = sizeof(platform::ProcessRecord) - 1;
    ProcessRecordBuffer records;
    // A starting value that no correct answer could leave in place shows that the call really
    // wrote the count.
    std::size_t count = 99;
    EXPECT_EQ(info_.getBSDProcessList(&records, &count), 0);
    EXPECT_NE(records, nullptr);
    EXPECT_EQ(count, 2u);
}

TEST_F(JAProcessInfoTest, AFailedRefreshLeavesNoSnapshotAndHandsOutNoBuffer) {
    table_.records = {FakeProcessTable::record(8, "openvpn")};
    info_.obtainFreshProcessList();
    // There must be a snapshot to lose, or the checks after the failed refresh would hold without
    // proving anything.
    ASSERT_TRUE(info_.findProcessWithName("openvpn"));

    table_.fetchFailure = EPERM;
    ProcessRecordBuffer records;
    std::size_t count = 99;
    // The error is returned as the errno value itself. Both outputs are reset as well, so a caller
    // finds neither a stale buffer nor the old count of 99.
    EXPECT_EQ(info_.getBSDProcessList(&records, &count), EPERM);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 0u);

    // A failed refresh discards the earlier snapshot. Keeping it would let a later kill use
    // process 8's id although the table could no longer be read.
    info_.obtainFreshProcessList();
    EXPECT_EQ(info_.numberOfProcesses(), -1);
    EXPECT_FALSE(info_.processList().has_value());
    EXPECT_FALSE(info_.findProcessWithName("openvpn"));
    EXPECT_FALSE(info_.killProcessWithName("openvpn"));
    EXPECT_TRUE(table_.signalsSent.empty());
}

using JAProcessInfoDeathTest = JAProcessInfoTest;

// Each EXPECT_DEATH runs its call in a child process, which stops there while the test goes on.
// GoogleTest runs suites whose name ends in DeathTest before the others.
TEST_F(JAProcessInfoDeathTest, StopsOnACallerThatBreaksAPrecondition) {
    ProcessRecordBuffer records;
    std::size_t count = 0;
    // The text is used as a regular expression, so the square brackets are escaped to match
    // literally.
    const char* operation = "-\\[JAProcessInfo getBSDProcessList:withNumberOfProcesses:\\]";
    const std::string where = std::string(operation) + ", .*ja_process_info\\.cpp:[0-9]+: ";
    EXPECT_DEATH(info_.getBSDProcessList(nullptr, &count), where + "procList != NULL");
    EXPECT_DEATH(info_.getBSDProcessList(&records, nullptr), where + "procCount != NULL");
    // The output buffer must be empty on entry. It is filled only for this last check, so the two
    // calls above break no rule but that of their null argument.
    records.reset(static_cast<platform::ProcessRecord*>(std::malloc(sizeof(platform::ProcessRecord))));
    EXPECT_DEATH(info_.getBSDProcessList(&records, &count), where + "\\*procList == NULL");
}

// The system's own table, through a helper process started under a command name of its own.
TEST(JAProcessInfoSystemTest, FindsAndKillsAHelperUnderItsCommandName) {
    testsupport::TempDir directory;
    const std::string name = testsupport::uniqueProgramName();
    testsupport::installTool("test_idle", directory / name);
    // Declared after the directory that holds its program, so it is destroyed first, while the
    // directory object still exists.
    testsupport::HelperProcess helper(directory / name);

    JAProcessInfo info;
    info.obtainFreshProcessList();
    // The helper and the test process that started it already make two.
    EXPECT_GT(info.numberOfProcesses(), 1);
    EXPECT_TRUE(info.findProcessWithName(name));
    EXPECT_EQ(info.getProcessPID(name), helper.pid());
    EXPECT_TRUE(info.killProcessWithName(name));
    // A true result from the kill only says that the signal was sent, so the end of the process is
    // checked separately.
    EXPECT_TRUE(helper.waitUntilKilled());
}

TEST(JAProcessInfoSystemTest, LeavesAnotherUsersProcessOfTheNameAlone) {
    const std::string name = testsupport::uniqueProgramName();
    testsupport::OtherUsersProcess other(name);
    // Without root no such process exists, and the checks below would pass without testing the
    // user filter.
    if (!other.started()) {
        GTEST_SKIP() << "starting a process as another user needs root";
    }
    JAProcessInfo info;
    info.obtainFreshProcessList();
    EXPECT_FALSE(info.findProcessWithName(name));
    EXPECT_FALSE(info.killProcessWithName(name));
    EXPECT_TRUE(other.isRunning());
}

TEST(JAProcessInfoSystemTest, KnowsALongNameOnlyByItsFirstFifteenCharacters) {
    testsupport::TempDir directory;
    // Linux keeps at most fifteen characters of a command name, so the suffix pushes this name
    // past what the process table can show.
    const std::string name = testsupport::uniqueProgramName() + "-and-more";
    testsupport::installTool("test_idle", directory / name);
    testsupport::HelperProcess helper(directory / name);

    JAProcessInfo info;
    info.obtainFreshProcessList();
    EXPECT_FALSE(info.findProcessWithName(name));
    // A caller looking for a longer name has to shorten it to fifteen characters first, because
    // the full name is compared as given and finds nothing.
    EXPECT_EQ(info.getProcessPID(name.substr(0, 15)), helper.pid());
}

}  // namespace
}  // namespace tunnel

// Line helpers: reading and writing Latin-1 lines, and the wait for STX with its trace.
namespace tunnel {
namespace {

// A pipe that already holds the given bytes, its writing end closed unless kept open.
platform::Pipe pipeHolding(const std::string& bytes, bool keepWriterOpen = false) {
    platform::Pipe pipe = platform::makePipe();
    // The bytes are written before anybody reads, which works because they fit into the pipe's
    // buffer; a text larger than that would block here.
    pipe.forWriting.writeData(bytes);
    // Once the writing end is closed, a reader meets end of file after the bytes. With it open, a
    // read past them would wait for more.
    if (!keepWriterOpen) {
        pipe.forWriting.closeFile();
    }
    return pipe;
}

// Returns what is still unread, up to a size well above what these tests write. Close the writing
// end first, or the read may wait for further bytes.
std::string drain(platform::FileHandle& handle) {
    return handle.readDataOfLength(4096);
}

struct ReadLineCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // read one after the other
    std::string left;                // what stays unread
};

// GoogleTest finds this by overload and prints the case by name; otherwise it would dump the raw
// bytes of the struct.
void PrintTo(const ReadLineCase& entry, std::ostream* out) {
    *out << entry.name;
}

class ReadLineTest : public testing::TestWithParam<ReadLineCase> {};

TEST_P(ReadLineTest, ReadsUpToTheLineEndOrEndOfFile) {
    platform::Pipe pipe = pipeHolding(GetParam().bytes);
    for (const auto& line : GetParam().lines) {
        EXPECT_EQ(readLine(pipe.forReading), line);
    }
    // The rest must still be in the pipe: a readLine that fetched ahead would swallow bytes meant
    // for the next reader. From "abc\r\nnext" it takes five bytes and leaves "next".
    EXPECT_EQ(drain(pipe.forReading), GetParam().left);
}

// An empty line and end of file both come back as "", so the result alone does not tell them
// apart. The byte E9 is returned as the UTF-8 pair C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadLineTest,
    testing::Values(ReadLineCase{"CarriageReturnStays", "abc\r\nnext", {"abc\r"}, "next"},
                    ReadLineCase{"EndOfFileEndsTheLine", "abc", {"abc", ""}, ""},
                    ReadLineCase{"ImmediateEndOfFile", "", {""}, ""},
                    ReadLineCase{"Latin1ByteBecomesItsCharacter", "caf\xE9\n", {"caf\xC3\xA9"}, ""},
                    ReadLineCase{"EmptyLinesInARow", "\n\nx\n", {"", "", "x"}, ""}),
    [](const testing::TestParamInfo<ReadLineCase>& caseInfo) { return caseInfo.param.name; });

TEST(ReadDataWithSizeTest, ReadsNothingForSizeZeroAndFewerBytesOnlyAtEndOfFile) {
    platform::Pipe pipe = pipeHolding("abcdef");
    EXPECT_EQ(readDataWithSize(pipe.forReading, 0), "");
    // Six bytes are asked for in fours: the first read gets four, the next the remaining two, and
    // the last an empty string.
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "abcd");
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "ef");
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "");
}

struct WriteCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the cases capture nothing.
    void (*write)(platform::FileHandle&);
    std::string bytes;
};

void PrintTo(const WriteCase& entry, std::ostream* out) {
    *out << entry.name;
}

class WriteLineTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteLineTest, WritesTheTextAsLatin1AndALineEnd) {
    platform::Pipe pipe = platform::makePipe();
    GetParam().write(pipe.forWriting);
    // Closed before reading back, so that drain ends at end of file.
    pipe.forWriting.closeFile();
    EXPECT_EQ(drain(pipe.forReading), GetParam().bytes);
}

// sendMSG puts the byte 02 before the text and a line feed after it; sendSTX sends the same frame
// without text.
INSTANTIATE_TEST_SUITE_P(
    Lines, WriteLineTest,
    testing::Values(WriteCase{"Message", [](platform::FileHandle& h) { sendMSG(h, "x"); }, "\x02x\n"},
                    WriteCase{"StartOfText", [](platform::FileHandle& h) { sendSTX(h); }, "\x02\n"},
                    WriteCase{"Latin1Line", [](platform::FileHandle& h) { writeLine(h, "caf\xC3\xA9"); },
                              "caf\xE9\n"},
                    WriteCase{"EmptyLine", [](platform::FileHandle& h) { writeLine(h, ""); }, "\n"}),
    [](const testing::TestParamInfo<WriteCase>& caseInfo) { return caseInfo.param.name; });

TEST(WriteLineTest, RefusesTextThatLatin1CannotCarry) {
    platform::Pipe pipe = platform::makePipe();
    // These three bytes are the euro sign, U+20AC, which lies above Latin-1's last character,
    // U+00FF.
    EXPECT_THROW(writeLine(pipe.forWriting, "\xE2\x82\xAC"), std::invalid_argument);
    // A lone C3 opens a two-byte UTF-8 sequence that never ends, so malformed text is refused as
    // well.
    EXPECT_THROW(writeLine(pipe.forWriting, "\xC3"), std::invalid_argument);
    pipe.forWriting.closeFile();
    // Not even the line feed was written: the text is converted before the first byte goes out.
    EXPECT_EQ(drain(pipe.forReading), "");
}

class WaitUntilDataTest : public testing::Test {
protected:
    const platform::RuntimeDirectory& directory() const { return settings_.runtimeDirectory(); }
    // waitUntilData is given only the directory and picks the file name itself, so the path is
    // built here from the same constant.
    std::filesystem::path traceFile() const { return settings_.installDirectory() / kTraceFileName; }
    std::string savedTrace() const { return testsupport::readFile(traceFile()); }

    testsupport::TunnelSettings settings_;
};

// Logged before each read, so a wait that hangs still shows in the trace that it had begun to
// read.
const std::string willRead = "     will read data...\n";

TEST_F(WaitUntilDataTest, ReadsUpToStartOfTextAndSavesTheTraceAfterEachEntry) {
    platform::Pipe pipe = pipeHolding("a\xE9\x02rest");
    // Earlier text in the log is kept, and the saved file receives it too, because the whole log
    // is saved and not just the new entries.
    std::string log = "before\n";
    waitUntilData(pipe.forReading, &log, directory());

    EXPECT_EQ(log, "before\n" + willRead + "     read data: <61> (a)\n" + willRead +
                       "     read data: <e9> (\xC3\xA9)\n" + willRead + "     read data: <02> (\x02)\n");
    EXPECT_EQ(savedTrace(), log);
    // Reading goes byte by byte and stops at 02, so what follows stays in the pipe for the next
    // reader.
    EXPECT_EQ(drain(pipe.forReading), "rest");
}

TEST_F(WaitUntilDataTest, EndOfFileEndsTheWait) {
    platform::Pipe pipe = pipeHolding("");
    std::string log;
    waitUntilData(pipe.forReading, &log, directory());
    // An empty read is traced with empty brackets and ends the loop, which would otherwise spin at
    // end of file.
    EXPECT_EQ(log, willRead + "     read data: <> ()\n");
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, WithoutALogReadsNothing) {
    platform::Pipe pipe = pipeHolding("\x02");
    waitUntilData(pipe.forReading, nullptr, directory());
    // The missing log is noticed before the first read: the byte is still in the pipe and no trace
    // file was made.
    EXPECT_EQ(drain(pipe.forReading), "\x02");
    EXPECT_FALSE(std::filesystem::exists(traceFile()));
}

TEST_F(WaitUntilDataTest, TracesAFailedReadAndEnds) {
    platform::Pipe pipe = platform::makePipe();
    // Reading from a closed descriptor fails at once. The error ends up in the log and in the
    // saved trace instead of reaching the caller as an exception.
    pipe.forReading.closeFile();
    std::string log;
    waitUntilData(pipe.forReading, &log, directory());
    EXPECT_EQ(log, willRead + "EXCEPTION\nEXCEPTION in waitUntilData : read failed: Bad file descriptor\n");
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, ReplacesALinkPlantedAtTheTraceFileInsteadOfWritingThroughIt) {
    const auto target = settings_.installDirectory() / "precious";
    testsupport::writeFile(target, "keep me");
    std::filesystem::create_symlink(target, traceFile());
    platform::Pipe pipe = pipeHolding("\x02");
    std::string log;
    waitUntilData(pipe.forReading, &log, directory());

    EXPECT_EQ(testsupport::readFile(target), "keep me");
    // The link itself gives way to a regular file. Writing through it would have overwritten "keep
    // me" in the target.
    EXPECT_FALSE(std::filesystem::is_symlink(traceFile()));
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, TracesATraceFileThatCannotBeSavedAndEnds) {
    std::filesystem::create_directory(traceFile());  // a directory cannot be replaced by a file
    platform::Pipe pipe = pipeHolding("\x02");
    std::string log;
    waitUntilData(pipe.forReading, &log, directory());
    // rfind with position 0 tests for a prefix, which leaves the end of the message open.
    EXPECT_EQ(log.rfind(willRead + "EXCEPTION\nEXCEPTION in waitUntilData : cannot replace log", 0), 0u)
        << log;
    // Saving the first "will read" entry already fails, so the wait ends before it takes a byte
    // from the pipe.
    EXPECT_EQ(drain(pipe.forReading), "\x02");
}

}  // namespace
}  // namespace tunnel
