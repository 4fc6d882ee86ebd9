// The incoming buffer: takes, discards, line-break search and byte order.
#include "platform/management_socket_buffer.h"

#include <gtest/gtest.h>

namespace {

using platform::IncomingBuffer;
using platform::TextEncoding;

IncomingBuffer bufferHolding(std::string_view bytes) {
    IncomingBuffer buffer;
    buffer.append(bytes);
    return buffer;
}

// Asking for more than is buffered yields what there is: 10 asked, "cde" given. A take of zero
// bytes from a filled buffer gives an empty string, while a take from an empty buffer gives
// nullopt.
TEST(IncomingBufferTest, TakeRemovesAtMostWhatIsBufferedAndDecodes) {
    auto buffer = bufferHolding("abcde");
    EXPECT_EQ(buffer.takeText(TextEncoding::ascii, 2), "ab");
    EXPECT_EQ(buffer.takeText(TextEncoding::ascii, 0), "");
    EXPECT_EQ(buffer.takeText(TextEncoding::ascii, 10), "cde");
    EXPECT_EQ(buffer.takeText(TextEncoding::ascii, 1), std::nullopt);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(IncomingBufferTest, BytesThatDoNotDecodeStayBuffered) {
    auto buffer = bufferHolding("caf\xE9!");
    // The fourth byte, 0xE9, is not ASCII. The failed take must remove nothing, not even "caf", or
    // the second try as ISO Latin-1 would find its bytes gone.
    EXPECT_EQ(buffer.takeText(TextEncoding::ascii, 4), std::nullopt);
    EXPECT_EQ(buffer.peek(), "caf\xE9!");
    EXPECT_EQ(buffer.takeText(TextEncoding::isoLatin1, 4), "caf\xC3\xA9");
    EXPECT_EQ(buffer.peek(), "!");
}

TEST(IncomingBufferTest, DiscardRemovesAtMostWhatIsBuffered) {
    auto buffer = bufferHolding("abc");
    buffer.discard(1);
    EXPECT_EQ(buffer.peek(), "bc");
    buffer.discard(99);
    EXPECT_EQ(buffer.peek(), "");
    buffer.append("next");
    EXPECT_EQ(buffer.peek(), "next");
}

// Positions count from the first byte still buffered. In "partial line\r\nnext" the CR stands at
// 12; discarding 14 bytes leaves "next", so an appended LF is found at 4, and at 2 once two more
// bytes are gone.
TEST(IncomingBufferTest, LineBreakSearchFollowsTakesAndAppends) {
    auto buffer = bufferHolding("partial");
    EXPECT_EQ(buffer.findLineBreak(), std::nullopt);
    buffer.append(" line\r\nnext");
    EXPECT_EQ(buffer.findLineBreak(), 12u);
    buffer.discard(14);
    EXPECT_EQ(buffer.findLineBreak(), std::nullopt);
    buffer.append("\n");
    EXPECT_EQ(buffer.findLineBreak(), 4u);
    buffer.discard(2);
    EXPECT_EQ(buffer.findLineBreak(), 2u);
    // A CR counts as a line break even when no LF follows it.
    EXPECT_EQ(bufferHolding("\rx").findLineBreak(), 0u);
}

TEST(IncomingBufferTest, InterleavedAppendsAndTakesKeepEveryByteInOrder) {
    IncomingBuffer buffer;
    std::string expected;
    std::string taken;
    for (int round = 0; round < 2000; ++round) {
        const std::string piece = std::to_string(round) + ",";
        buffer.append(piece);
        expected += piece;
        // The dereference needs a value, and an empty buffer would give nullopt; the append just
        // before rules that out. Takes run from 0 to 6 bytes and pieces from 2 to 5, so takes
        // often end in the middle of a piece.
        taken += *buffer.takeText(TextEncoding::ascii, static_cast<std::size_t>(round % 7));
    }
    // Pieces add up to 8890 bytes and the loop takes at most 5995, so there is still a remainder
    // to take here.
    taken += *buffer.takeText(TextEncoding::ascii, buffer.size());
    EXPECT_EQ(taken, expected);
}

}  // namespace
