// Cutting the incoming buffer into management lines, the bare password prompt included.
#include "management/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::IncomingBuffer;

// Feeds the reads one after another and collects every line readLine gives after each.
struct Reading {
    // Lines without their line ends, in the order they were given, over all reads together.
    std::vector<std::string> lines;
    // Bytes still in the buffer after the last read, which no line has claimed.
    std::string left;
};

// The buffer is emptied of lines after every append, before the next read comes in. The split
// cases depend on this: a trailing CR or a bare prompt is judged on what has arrived so far. An
// empty line does not stop the loop, only the absence of a line does.
Reading readAll(std::initializer_list<std::string_view> reads) {
    IncomingBuffer buffer;
    Reading reading;
    for (const auto bytes : reads) {
        buffer.append(bytes);
        while (auto line = management::readLine(buffer)) {
            reading.lines.push_back(*line);
        }
    }
    // Copied into a string because the buffer goes away when this function returns.
    reading.left = std::string(buffer.peek());
    return reading;
}

struct Case {
    const char* name;
    std::initializer_list<std::string_view> reads;
    std::vector<std::string> lines;
    std::string left;
};

TEST(LineReaderTest, CutsTheBufferIntoLines) {
    // CR, LF and CR LF each end one line, but LF CR ends two. A CR at the end of a read is not
    // held back to see whether an LF follows, so the LF that starts the next read gives an empty
    // line. Incoming bytes are taken as ISO Latin-1 and come out as UTF-8, E9 becoming C3 A9. The
    // zero-byte case passes explicit lengths, as the text would otherwise stop at the zero.
    const Case cases[] = {
        {"CR LF", {"SUCCESS: pid=1\r\n"}, {"SUCCESS: pid=1"}, ""},
        {"lone LF", {"a\nb\n"}, {"a", "b"}, ""},
        {"lone CR", {"a\rb\r"}, {"a", "b"}, ""},
        {"CR LF alone", {"\r\n"}, {""}, ""},
        {"LF CR is two ends", {"a\n\rb\r\n"}, {"a", "", "b"}, ""},
        {"no line end yet", {">STATE:1,WAIT"}, {}, ">STATE:1,WAIT"},
        {"split across reads", {">STA", "TE:1,", "WAIT\r\n"}, {">STATE:1,WAIT"}, ""},
        {"CR ends a read, LF starts the next", {"a\r", "\nb\r\n"}, {"a", "", "b"}, ""},
        {"several in one read, partial last", {"a\r\nb\nc\rpart"}, {"a", "b", "c"}, "part"},
        {"ISO Latin-1 bytes", {"caf\xE9\r\n"}, {"caf\xC3\xA9"}, ""},
        {"zero byte inside", {std::string_view("a\0b\n", 4)}, {std::string("a\0b", 3)}, ""},
    };
    for (const auto& c : cases) {
        const auto reading = readAll(c.reads);
        EXPECT_EQ(reading.lines, c.lines) << c.name;
        EXPECT_EQ(reading.left, c.left) << c.name;
    }
}

// The prompt comes without a line end, so it is taken as a line when it is the whole of the
// buffer, and gets a ">" in front to look like a notification. With a line end present it is cut
// like any other line and gets no ">". Letter case does not matter in the comparison, but the
// other characters must match exactly: BA is the colon's 3A with the top bit set and must not pass
// for it.
TEST(LineReaderTest, PasswordPromptWithoutLineEndIsALineOnlyWhenAlone) {
    const Case cases[] = {
        {"exact", {"ENTER PASSWORD:"}, {">ENTER PASSWORD:"}, ""},
        {"lower case keeps its case", {"enter password:"}, {">enter password:"}, ""},
        {"mixed case", {"Enter Password:"}, {">Enter Password:"}, ""},
        {"arriving in pieces", {"ENTER ", "PASSWORD:"}, {">ENTER PASSWORD:"}, ""},
        {"part of it", {"ENTER PASSWORD"}, {}, "ENTER PASSWORD"},
        {"followed by more", {"ENTER PASSWORD:x"}, {}, "ENTER PASSWORD:x"},
        {"followed by a line end", {"ENTER PASSWORD:\r\n"}, {"ENTER PASSWORD:"}, ""},
        {"followed later by more", {"ENTER PASSWORD:", "x\r\n"}, {">ENTER PASSWORD:", "x"}, ""},
        {"after a line", {"a\r\nENTER PASSWORD:"}, {"a", ">ENTER PASSWORD:"}, ""},
        {"other bytes, same length", {"ENTER PASSWORD;"}, {}, "ENTER PASSWORD;"},
        {"Latin-1 look-alike", {"ENTER PASSWORD\xBA"}, {}, "ENTER PASSWORD\xBA"},
    };
    for (const auto& c : cases) {
        const auto reading = readAll(c.reads);
        EXPECT_EQ(reading.lines, c.lines) << c.name;
        EXPECT_EQ(reading.left, c.left) << c.name;
    }
}

}  // namespace
