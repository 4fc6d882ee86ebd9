// Fuzz target for the framing of a control request.
#include "control/request_framer.h"
#include "property.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using control::FrameResult;
using control::kMaxRequestBytes;

// What the bytes received so far must make, stated from the rule: only the first
// kMaxRequestBytes count; a newline before the first zero byte completes the request, which
// is then every counted byte before that zero byte; without one, the request is refused once
// kMaxRequestBytes have come.
void requireFrameRule(const FrameResult& result, std::string_view received) {
    const std::string_view counted = received.substr(0, kMaxRequestBytes);
    const std::string_view beforeZero = counted.substr(0, counted.find('\0'));
    const bool lineEnd = beforeZero.find('\n') != std::string_view::npos;
    if (lineEnd) {
        fuzz::require(result.kind == FrameResult::Kind::complete, "a newline before any zero byte completes the request");
        fuzz::require(result.request == beforeZero, "the request is every byte up to the first zero byte");
        fuzz::require(result.request.size() <= kMaxRequestBytes, "a request never exceeds 2047 bytes");
    } else if (received.size() >= kMaxRequestBytes) {
        fuzz::require(result.kind == FrameResult::Kind::refused, "2047 bytes without a line end are refused");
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

// Fed piece by piece, the framer gives after each piece what frame() gives for all the
// pieces so far.
void requireSameInPieces(const std::vector<std::string>& pieces) {
    control::RequestFramer framer;
    std::string received;
    for (const std::string& piece : pieces) {
        const FrameResult result = framer.add(piece);
        received += piece;
        fuzz::require(result == control::frame(received), "any split frames as the whole");
        fuzz::require(framer.result() == result, "result() repeats the last add()");
        fuzz::require(framer.receivedCount() == std::min(received.size(), kMaxRequestBytes),
                      "the framer keeps no byte past 2047");
    }
}

// One byte at a time, the most pieces there can be; only the end is compared, so that the
// check itself stays linear.
void requireSameByteByByte(std::string_view received) {
    control::RequestFramer framer;
    FrameResult result = framer.result();
    for (const char byte : received) {
        result = framer.add(std::string_view(&byte, 1));
    }
    fuzz::require(result == control::frame(received), "byte by byte frames as the whole");
}

}  // namespace

// The framing of a request: the whole input framed at once follows the documented rule (first
// newline before any zero byte, 2047 bytes at most, refusal exactly when 2047 bytes hold no
// line end), and the incremental framer agrees with it for any cut of the same bytes into
// pieces, down to single bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<std::string> pieces = anyPieces(input);
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    requireFrameRule(control::frame(whole), whole);
    requireSameInPieces(pieces);
    requireSameByteByByte(whole);
    return 0;
}
