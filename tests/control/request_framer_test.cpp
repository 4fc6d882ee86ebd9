// The request framer, byte for byte: what a client's bytes make, at once and in pieces.
#include "control/request_framer.h"

#include <gtest/gtest.h>

#include <string>

namespace control {
namespace {

using Kind = FrameResult::Kind;

struct FrameCase {
    const char* name;
    std::string received;
    Kind kind;
    std::string request;  // complete only
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

std::string bytes(std::size_t count, char byte) { return std::string(count, byte); }

const FrameCase kCases[] = {
    {"nothing_yet", "", Kind::needMore, ""},
    {"no_newline_yet", "DISCONNECT", Kind::needMore, ""},
    {"one_line", "DISCONNECT\n", Kind::complete, "DISCONNECT\n"},
    {"newline_alone", "\n", Kind::complete, "\n"},
    {"bytes_after_the_newline_belong_to_the_request", "DISCONNECT\nHELLO", Kind::complete, "DISCONNECT\nHELLO"},
    {"carriage_return_kept", "DISCONNECT\r\n", Kind::complete, "DISCONNECT\r\n"},
    {"zero_byte_after_the_newline_ends_the_request", std::string("DISCONNECT\n\0tail\n", 17), Kind::complete,
     "DISCONNECT\n"},
    {"newline_after_a_zero_byte_is_not_seen", std::string("DISCONNECT\0\n", 12), Kind::needMore, ""},
    {"zero_byte_first", std::string("\0\n", 2), Kind::needMore, ""},
    {"one_short_of_the_limit", bytes(2046, 'A'), Kind::needMore, ""},
    {"limit_without_newline", bytes(2047, 'A'), Kind::refused, ""},
    {"newline_as_last_byte_of_the_limit", bytes(2046, 'A') + "\n", Kind::complete, bytes(2046, 'A') + "\n"},
    {"newline_past_the_limit_is_not_seen", bytes(2047, 'A') + "\n", Kind::refused, ""},
    {"request_cut_at_the_limit", bytes(2000, 'A') + "\n" + bytes(100, 'B'), Kind::complete,
     bytes(2000, 'A') + "\n" + bytes(46, 'B')},
    {"zero_byte_then_the_limit", std::string("A\0", 2) + bytes(2045, '\n'), Kind::refused, ""},
    {"far_past_the_limit", bytes(4000, 'A'), Kind::refused, ""},
};

class FrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, TellsWhatTheBytesMake) {
    const FrameCase& c = GetParam();
    const FrameResult result = frame(c.received);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(std::string(result.request), c.request);
}

// Pieces of every size from one byte up give, after each piece, what frame() gives for all
// the bytes so far.
TEST_P(FrameTest, PiecesGiveWhatTheWholeGives) {
    const std::string& received = GetParam().received;
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(pieceSize);
        RequestFramer framer;
        for (std::size_t offset = 0; offset < received.size(); offset += pieceSize) {
            const FrameResult added = framer.add(std::string_view(received).substr(offset, pieceSize));
            const std::string soFar = received.substr(0, offset + pieceSize);
            const FrameResult whole = frame(soFar);
            ASSERT_EQ(added.kind, whole.kind) << "after " << soFar.size() << " bytes";
            ASSERT_EQ(added.request, whole.request) << "after " << soFar.size() << " bytes";
            ASSERT_EQ(framer.result(), added);
            ASSERT_EQ(framer.receivedCount(), std::min(soFar.size(), kMaxRequestBytes));
            ASSERT_EQ(framer.room(), kMaxRequestBytes - framer.receivedCount());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FrameCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace control
