// The request framer, byte for byte: what a client's bytes make, at once and in pieces.
#include "control/request_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/request_parser.h"

namespace control {
namespace {

using Kind = FrameResult::Kind;

// Feeds raw client bytes to the request framer and checks what they amount to: a complete request,
// a refusal, or a need for more. One table is run twice, first through frame() on all the bytes
// and then through a RequestFramer given pieces of several sizes, where both must agree. A second
// table goes on to parseRequest, to show that the way bytes are split between writes does not
// change which command is read.
struct FrameCase {
    const char* name;
    std::string received;
    Kind kind;
    std::string request;  // complete only
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds the long inputs around the limit, as bytes(2046, 'A') for a line one byte short of it.
std::string bytes(std::size_t count, char byte) {
    return std::string(count, byte);
}

// Within the first 2047 bytes, whichever comes first decides: a newline completes the request, a
// zero byte refuses it. 2046 bytes and a newline just fit, while 2047 bytes without one are
// refused even if a newline is next. Inputs with a zero byte are built with an explicit length,
// since a string made from a plain literal would stop at that byte; the count must be changed
// along with the text.
const FrameCase kCases[] = {
    {"nothing_yet", "", Kind::needMore, ""},
    {"no_newline_yet", "DISCONNECT", Kind::needMore, ""},
    {"one_line", "DISCONNECT\n", Kind::complete, "DISCONNECT\n"},
    {"newline_alone", "\n", Kind::complete, "\n"},
    {"bytes_after_the_newline_are_not_part_of_it", "DISCONNECT\nHELLO", Kind::complete, "DISCONNECT\n"},
    {"invalid_byte_after_the_newline", "STATUS\n\xff", Kind::complete, "STATUS\n"},
    {"second_line", "STATUS\nDISCONNECT\n", Kind::complete, "STATUS\n"},
    {"carriage_return_kept", "DISCONNECT\r\n", Kind::complete, "DISCONNECT\r\n"},
    {"zero_byte_after_the_newline", std::string("DISCONNECT\n\0tail\n", 17), Kind::complete, "DISCONNECT\n"},
    {"zero_byte_before_any_newline_is_refused", std::string("DISC\0", 5), Kind::refused, ""},
    {"newline_after_a_zero_byte_is_not_seen", std::string("DISCONNECT\0\n", 12), Kind::refused, ""},
    {"zero_byte_first", std::string("\0\n", 2), Kind::refused, ""},
    {"one_short_of_the_limit", bytes(2046, 'A'), Kind::needMore, ""},
    {"limit_without_newline", bytes(2047, 'A'), Kind::refused, ""},
    {"newline_as_last_byte_of_the_limit", bytes(2046, 'A') + "\n", Kind::complete, bytes(2046, 'A') + "\n"},
    {"newline_past_the_limit_is_not_seen", bytes(2047, 'A') + "\n", Kind::refused, ""},
    {"bytes_past_the_limit_after_the_newline", bytes(2000, 'A') + "\n" + bytes(100, 'B'), Kind::complete,
     bytes(2000, 'A') + "\n"},
    {"zero_byte_then_the_limit", std::string("A\0", 2) + bytes(2045, '\n'), Kind::refused, ""},
    {"far_past_the_limit", bytes(4000, 'A'), Kind::refused, ""},
};

class FrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, TellsWhatTheBytesMake) {
    const FrameCase& c = GetParam();
    const FrameResult result = frame(c.received);
    EXPECT_EQ(result.kind, c.kind);
    // The request holds its newline when complete and is empty for the other two kinds, which is
    // why those cases expect "".
    EXPECT_EQ(std::string(result.request), c.request);
}

// Fed in pieces of any size, as a client's reader feeds it until the result is no longer
// needMore, the framer gives what frame() gives for all the bytes at once.
TEST_P(FrameTest, AnySplitGivesWhatTheWholeGives) {
    const std::string& received = GetParam().received;
    const FrameResult whole = frame(received);
    // With pieces of 1000, a long input leaves 47 bytes of room after two pieces, so the third
    // overruns the limit in the middle of a piece.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(pieceSize);
        RequestFramer framer;
        // For the case with no bytes the loop never runs, so a new framer's own result must
        // already be needMore.
        FrameResult result = framer.result();
        for (std::size_t offset = 0; offset < received.size() && result.kind == Kind::needMore;
             offset += pieceSize) {
            // A caller reading at most room() bytes at a time could not go on if more were needed
            // and no room were left.
            ASSERT_GT(framer.room(), 0u);
            // The last piece may be shorter, as substr stops at the end of the bytes.
            result = framer.add(std::string_view(received).substr(offset, pieceSize));
            // A piece larger than the room left must not push the count past the limit.
            ASSERT_LE(framer.receivedCount(), kMaxRequestBytes);
        }
        EXPECT_EQ(result.kind, whole.kind);
        EXPECT_EQ(std::string(result.request), std::string(whole.request));
        // Asking again gives the same answer as the last add.
        EXPECT_EQ(framer.result(), result);
        // Once the result is settled the room is zero, even if few bytes came: "DISCONNECT\n" ends
        // with no room although only 11 bytes made the request.
        EXPECT_EQ(framer.room(),
                  result.kind == Kind::needMore ? kMaxRequestBytes - framer.receivedCount() : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FrameCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

struct ChunkingCase {
    const char* name;
    std::vector<std::string> writes;  // what the client writes, one TCP piece each
    Request::Kind kind;               // what the service takes the request for
};

void PrintTo(const ChunkingCase& c, std::ostream* out) {
    *out << c.name;
}

// The same bytes in one write and in several make the same request: the bytes after the
// first newline play no part, whenever they come.
class ChunkingTest : public testing::TestWithParam<ChunkingCase> {};

TEST_P(ChunkingTest, TheRequestDoesNotDependOnHowTheBytesArrive) {
    RequestFramer framer;
    FrameResult result = framer.result();
    for (const std::string& piece : GetParam().writes) {
        // Once the request is settled the later writes are not fed, so for "STATUS\n" followed by
        // "\xff" the second piece never reaches the framer.
        if (result.kind != Kind::needMore) {
            break;
        }
        result = framer.add(piece);
    }
    // Parsing means something only for a complete request, so the test stops here otherwise.
    ASSERT_EQ(result.kind, Kind::complete);
    EXPECT_EQ(parseRequest(result.request).kind, GetParam().kind);
}

// UTF-8 is judged by the parser on the whole line, not by the framer piece by piece. A character
// cut between two writes is therefore whole again when read, while "STATUS\xff\n" is framed as
// complete and only then found unrecognised.
INSTANTIATE_TEST_SUITE_P(
    Writes, ChunkingTest,
    testing::Values(
        ChunkingCase{"status_and_invalid_byte_at_once", {"STATUS\n\xff"}, Request::Kind::status},
        ChunkingCase{"status_then_invalid_byte", {"STATUS\n", "\xff"}, Request::Kind::status},
        ChunkingCase{"disconnect_and_lead_byte_at_once", {"DISCONNECT\n\xc0"}, Request::Kind::disconnect},
        ChunkingCase{"disconnect_then_lead_byte", {"DISCONNECT\n", "\xc0"}, Request::Kind::disconnect},
        ChunkingCase{"disconnect_in_pieces", {"DIS", "CONN", "ECT\n\xc0"}, Request::Kind::disconnect},
        ChunkingCase{"utf8_character_cut_between_writes", {"STATUS \xc3", "\xa9\n"}, Request::Kind::status},
        ChunkingCase{"invalid_byte_before_the_newline", {"STATUS\xff", "\n"}, Request::Kind::unrecognised}),
    [](const testing::TestParamInfo<ChunkingCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace control
