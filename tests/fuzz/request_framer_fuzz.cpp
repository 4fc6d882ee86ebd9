// Fuzz target for the framing of a control request.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <vector>

#include "control/request_framer.h"
#include "property.h"

namespace {

using control::FrameResult;
using control::kMaxRequestBytes;

// What the bytes must make, stated from the rule: only the first kMaxRequestBytes count; a
// newline before any zero byte completes the request, which is then the bytes up to and
// including that newline; a zero byte first, or kMaxRequestBytes bytes without either, is
// refused.
void requireFrameRule(const FrameResult& result, std::string_view received) {
    const std::string_view counted = received.substr(0, kMaxRequestBytes);
    const std::size_t stop = counted.find_first_of(std::string_view("\n\0", 2));
    if (stop != std::string_view::npos && counted[stop] == '\n') {
        fuzz::require(result.kind == FrameResult::Kind::complete,
                      "a newline before any zero byte completes the request");
        fuzz::require(result.request == counted.substr(0, stop + 1),
                      "the request is the bytes up to its first newline");
    } else if (stop != std::string_view::npos || received.size() >= kMaxRequestBytes) {
        fuzz::require(result.kind == FrameResult::Kind::refused,
                      "a zero byte before any newline, or 2047 bytes without one, are refused");
    } else {
        fuzz::require(result.kind == FrameResult::Kind::needMore, "fewer bytes without a line end need more");
    }
}

// The input cut into pieces: each piece's length comes from the end of the input, its bytes
// from the front.
std::vector<std::string> anyPieces(FuzzedDataProvider& input) {
    std::vector<std::string> pieces;
    while (input.remaining_bytes() > 0) {
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 300);
        pieces.push_back(input.ConsumeBytesAsString(length));
    }
    return pieces;
}

// Fed piece by piece as a client's reader feeds it (until the result is no longer needMore,
// then no more), any split of the same bytes gives the same request as the whole at once.
void requireSameInPieces(const std::vector<std::string>& pieces, const FrameResult& whole) {
    control::RequestFramer framer;
    FrameResult result = framer.result();
    for (const std::string& piece : pieces) {
        if (result.kind != FrameResult::Kind::needMore) {
            fuzz::require(framer.room() == 0, "a complete or refused request takes no more bytes");
            break;
        }
        result = framer.add(piece);
        fuzz::require(framer.receivedCount() <= kMaxRequestBytes, "the framer keeps no byte past 2047");
    }
    fuzz::require(result.kind == whole.kind && result.request == whole.request,
                  "any split frames as the whole");
    fuzz::require(framer.result() == result, "result() repeats the last add()");
}

// One byte at a time, the most pieces there can be.
void requireSameByteByByte(std::string_view received, const FrameResult& whole) {
    control::RequestFramer framer;
    FrameResult result = framer.result();
    for (std::size_t index = 0; index < received.size() && result.kind == FrameResult::Kind::needMore;
         ++index) {
        result = framer.add(received.substr(index, 1));
    }
    fuzz::require(result.kind == whole.kind && result.request == whole.request,
                  "byte by byte frames as the whole");
}

}  // namespace

// The framing of a request: the whole input framed at once follows the documented rule (the
// bytes up to the first newline; a zero byte before it, or 2047 bytes without it, refused), and
// any cut of the same bytes into pieces, down to single bytes, makes the same request.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<std::string> pieces = anyPieces(input);
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    const FrameResult framed = control::frame(whole);
    requireFrameRule(framed, whole);
    requireSameInPieces(pieces, framed);
    requireSameByteByByte(whole, framed);
    return 0;
}
