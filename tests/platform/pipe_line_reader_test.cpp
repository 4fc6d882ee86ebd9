// Reading a pipe line by line on the run loop.
#include "platform/pipe_line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/run_loop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct LineCase {
    const char* name;
    std::vector<std::string> writes;  // each written, then the loop runs, before the next
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and shows the name of a failing case instead of its
// bytes.
void PrintTo(const LineCase& lineCase, std::ostream* out) {
    *out << lineCase.name;
}

class PipeLineReaderTest : public testing::TestWithParam<LineCase> {};

// Small enough for short cases to reach it: "0123456789abc" comes out as "01234567", and the rest
// of that line is dropped, not handed over as a line of its own.
constexpr std::size_t kLimit = 8;

TEST_P(PipeLineReaderTest, HandsOverEachLineWithinTheLimit) {
    Pipe pipe = makePipe();
    std::vector<std::string> lines;
    bool closed = false;
    PipeLineReader::start(std::move(pipe.forReading), kLimit,
                          [&](std::string_view line) { lines.emplace_back(line); });
    // A loop that ran out of work in an earlier case stays stopped, and run_for would then return
    // at once without reading anything.
    mainRunLoop().restart();
    for (const auto& bytes : GetParam().writes) {
        pipe.forWriting.writeData(bytes);
        // Running the loop between writes lets the reader see each piece by itself; written back
        // to back, the pieces could arrive in one read.
        mainRunLoop().run_for(20ms);
    }
    // End of file also brings out an unfinished last line, such as "half" after "done\n".
    pipe.forWriting.closeFile();
    // The reader ends at end of file and leaves no work behind.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        mainRunLoop().restart();
        // Zero handlers run is not enough, since a reader still waiting on the pipe also gives
        // that when the time is up. Only a loop that has also stopped has no work left.
        closed = mainRunLoop().run_for(20ms) == 0 && mainRunLoop().stopped();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(lines, GetParam().lines);
}

// A CR at the end of a read cannot be judged until the next byte or the end of the stream is seen:
// "two\r" then "\nthree\n" gives "two", while "half\r" at the end keeps its CR. At the limit,
// "0123456\rxyz" is cut to eight bytes with the CR as the eighth, but in "0123456\r\n" the CR
// belongs to the line end.
INSTANTIATE_TEST_SUITE_P(
    Pieces, PipeLineReaderTest,
    testing::Values(LineCase{"several_in_one_read", {"one\ntwo\r\nthree\n"}, {"one", "two", "three"}},
                    LineCase{"split_across_reads", {"on", "e\ntw", "o\n"}, {"one", "two"}},
                    LineCase{"empty_lines_kept", {"\n\na\n"}, {"", "", "a"}},
                    LineCase{"cut_at_the_limit", {"0123456789abc\nshort\n"}, {"01234567", "short"}},
                    LineCase{"cut_across_reads", {"0123", "456789", "ab\nz\n"}, {"01234567", "z"}},
                    LineCase{"bytes_outside_ascii_untouched", {"caf\xe9\n"}, {"caf\xe9"}},
                    LineCase{"unfinished_last_line", {"done\nhalf"}, {"done", "half"}},
                    // Only the CR of a CR LF ends a line with it; any other CR stays.
                    LineCase{"cr_inside_a_line", {"a\rb\n"}, {"a\rb"}},
                    LineCase{"cr_lf_across_reads", {"two\r", "\nthree\n"}, {"two", "three"}},
                    LineCase{"lone_cr_at_the_limit", {"0123456\rxyz\n"}, {"0123456\r"}},
                    LineCase{"cr_lf_at_the_limit", {"0123456\r\n"}, {"0123456"}},
                    LineCase{"cr_lf_beyond_the_limit", {"0123456789\r\n"}, {"01234567"}},
                    LineCase{"lone_cr_at_the_end_of_the_stream", {"half\r"}, {"half\r"}}),
    [](const testing::TestParamInfo<LineCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace platform
