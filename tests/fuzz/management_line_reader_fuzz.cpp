// Fuzz target for the management line reader (the line splitter).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "management/line_reader.h"
#include "platform/management_socket_encoding.h"
#include "property.h"
#include "reference_utf8.h"

namespace {

constexpr std::string_view kPrompt = "ENTER PASSWORD:";

bool isPromptInAnyCase(std::string_view bytes) {
    return bytes.size() == kPrompt.size() &&
           std::equal(bytes.begin(), bytes.end(), kPrompt.begin(), [](char received, char expected) {
               return (received >= 'a' && received <= 'z' ? received - 'a' + 'A' : received) == expected;
           });
}

// Every byte becomes the character with its code.
std::string latin1(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            text += byte;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// The same rules, read off the whole pending text each time: the lone prompt, else up to the
// first CR or LF, which goes with the LF right after a CR when that LF is already there.
std::optional<std::string> referenceLine(std::string& pending) {
    if (isPromptInAnyCase(pending)) {
        std::string line = ">" + latin1(pending);
        pending.clear();
        return line;
    }
    const std::size_t end = pending.find_first_of("\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = latin1(pending.substr(0, end));
    const bool crLf = pending[end] == '\r' && end + 1 < pending.size() && pending[end + 1] == '\n';
    pending.erase(0, end + (crLf ? 2 : 1));
    return line;
}

}  // namespace

// The management line reader on bytes arriving in arbitrary pieces: the lines it takes agree
// with a plain reference reader that looks at the whole buffer each time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    platform::IncomingBuffer buffer;
    std::string pending;
    while (input.remaining_bytes() > 0) {
        const std::string piece = input.ConsumeRandomLengthString(128);
        buffer.append(piece);
        pending += piece;
        for (;;) {
            const auto line = management::readLine(buffer);
            const auto expected = referenceLine(pending);
            fuzz::require(line == expected, "the reader takes the same line as the reference");
            if (!line) {
                break;
            }
            fuzz::require(line->find_first_of("\r\n") == std::string::npos, "a line holds no CR or LF");
            fuzz::require(fuzz::referenceUtf8(*line).has_value(), "a line is well-formed UTF-8");
        }
        fuzz::require(buffer.peek() == pending, "what is left is what the reference has left");
    }
    return 0;
}
