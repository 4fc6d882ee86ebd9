// Line helpers: reading and writing Latin-1 lines, and the wait for STX with its trace.
#include "tunnel/line_helpers.h"

#include "platform/settings.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunnel {
namespace {

// A pipe that already holds the given bytes, its writing end closed unless kept open.
platform::Pipe pipeHolding(const std::string& bytes, bool keepWriterOpen = false) {
    platform::Pipe pipe = platform::makePipe();
    // Nobody reads yet, so the bytes must fit into the pipe's buffer, or this write would block.
    pipe.forWriting.writeData(bytes);
    // Closing the writing end lets a reader find end of file behind the bytes instead of waiting
    // for more.
    if (!keepWriterOpen) {
        pipe.forWriting.closeFile();
    }
    return pipe;
}

// Takes whatever is left in one read; the writing end should be closed by then, or the call may
// wait.
std::string drain(platform::FileHandle& handle) {
    return handle.readDataOfLength(4096);
}

struct ReadLineCase {
    // GoogleTest accepts only letters, digits and underscores here, as the name becomes part of
    // the test's name.
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // read one after the other
    std::string left;                // what stays unread
};

// Lets GoogleTest show a failing case by its name instead of as raw bytes.
void PrintTo(const ReadLineCase& entry, std::ostream* out) {
    *out << entry.name;
}

class ReadLineTest : public testing::TestWithParam<ReadLineCase> {};

TEST_P(ReadLineTest, ReadsUpToTheLineEndOrEndOfFile) {
    platform::Pipe pipe = pipeHolding(GetParam().bytes);
    // The calls share one pipe, so each must stop right behind its line feed for the next to start
    // correctly: "\n\nx\n" gives "", "" and "x".
    for (const auto& line : GetParam().lines) {
        EXPECT_EQ(readLine(pipe.forReading), line);
    }
    EXPECT_EQ(drain(pipe.forReading), GetParam().left);
}

// Only the line feed is removed, so a carriage return before it stays in the line. At end of file
// the text read so far counts as a line, and further calls return "".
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
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "abcd");
    // Only two of the six bytes are left, and the short result comes from end of file.
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "ef");
    EXPECT_EQ(readDataWithSize(pipe.forReading, 4), "");
}

struct WriteCase {
    const char* name;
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
    // Without this, drain could wait for bytes that never come.
    pipe.forWriting.closeFile();
    EXPECT_EQ(drain(pipe.forReading), GetParam().bytes);
}

// In "\x02x\n" the escape ends at the letter x, which is no hex digit, so the text is the byte 02,
// an x and a line feed.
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
    // The euro sign has no place in Latin-1, and the single C3 below is an unfinished UTF-8
    // sequence; both throw.
    EXPECT_THROW(writeLine(pipe.forWriting, "\xE2\x82\xAC"), std::invalid_argument);
    EXPECT_THROW(writeLine(pipe.forWriting, "\xC3"), std::invalid_argument);
    pipe.forWriting.closeFile();
    // The refusal comes before the first write, so the reader is not left with half a line.
    EXPECT_EQ(drain(pipe.forReading), "");
}

class WaitUntilDataTest : public testing::Test {
protected:
    // Read from the settings at each call, so a test that changes the setting changes both where
    // waitUntilData saves and where savedTrace looks.
    const std::string& traceFile() const { return settings_.settings().traceFile; }
    std::string savedTrace() const { return testsupport::readFile(traceFile()); }

    testsupport::TunnelSettings settings_;
};

const std::string willRead = "     will read data...\n";

TEST_F(WaitUntilDataTest, ReadsUpToStartOfTextAndSavesTheTraceAfterEachEntry) {
    platform::Pipe pipe = pipeHolding("a\xE9\x02rest");
    std::string log = "before\n";
    waitUntilData(pipe.forReading, &log, traceFile());

    // Each byte leaves two entries, one before and one after the read. The byte is shown in hex
    // and as its character, E9 as the UTF-8 pair C3 A9.
    EXPECT_EQ(log, "before\n" + willRead + "     read data: <61> (a)\n" + willRead +
                       "     read data: <e9> (\xC3\xA9)\n" + willRead + "     read data: <02> (\x02)\n");
    EXPECT_EQ(savedTrace(), log);
    EXPECT_EQ(drain(pipe.forReading), "rest");
}

TEST_F(WaitUntilDataTest, EndOfFileEndsTheWait) {
    platform::Pipe pipe = pipeHolding("");
    std::string log;
    waitUntilData(pipe.forReading, &log, traceFile());
    // End of file counts as an empty read and ends the wait, though no 02 was seen.
    EXPECT_EQ(log, willRead + "     read data: <> ()\n");
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, WithoutALogReadsNothing) {
    platform::Pipe pipe = pipeHolding("\x02");
    waitUntilData(pipe.forReading, nullptr, traceFile());
    // Without a log the function returns before reading, so the byte is still there.
    EXPECT_EQ(drain(pipe.forReading), "\x02");
    EXPECT_FALSE(std::filesystem::exists(traceFile()));
}

TEST_F(WaitUntilDataTest, TracesAFailedReadAndEnds) {
    platform::Pipe pipe = platform::makePipe();
    // Makes the first read fail; the log must then tell the error, and the trace must still be
    // saved with it.
    pipe.forReading.closeFile();
    std::string log;
    waitUntilData(pipe.forReading, &log, traceFile());
    EXPECT_EQ(log, willRead + "EXCEPTION\nEXCEPTION in waitUntilData : read failed: Bad file descriptor\n");
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, ReplacesALinkPlantedAtTheTraceFileInsteadOfWritingThroughIt) {
    const auto target = settings_.installDirectory() / "precious";
    testsupport::writeFile(target, "keep me");
    // The saved trace has to take the link's place; following it would destroy the target's
    // content.
    std::filesystem::create_symlink(target, traceFile());
    platform::Pipe pipe = pipeHolding("\x02");
    std::string log;
    waitUntilData(pipe.forReading, &log, traceFile());

    EXPECT_EQ(testsupport::readFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(traceFile()));
    EXPECT_EQ(savedTrace(), log);
}

TEST_F(WaitUntilDataTest, TracesATraceFileThatCannotBeSavedAndEnds) {
    // The directory "missing" is never created. The trace is first written to a new file beside
    // its destination, and that file cannot be made there.
    settings_.settings().traceFile = (settings_.installDirectory() / "missing" / "log").string();
    platform::Pipe pipe = pipeHolding("\x02");
    std::string log;
    waitUntilData(pipe.forReading, &log, traceFile());
    // Only the beginning is compared, since a prefix search at position 0 ignores the rest of the
    // message.
    EXPECT_EQ(log.rfind(willRead + "EXCEPTION\nEXCEPTION in waitUntilData : cannot create a file beside ", 0),
              0u)
        << log;
    // The failed save comes before the first read, so nothing was taken from the pipe.
    EXPECT_EQ(drain(pipe.forReading), "\x02");
}

}  // namespace
}  // namespace tunnel
