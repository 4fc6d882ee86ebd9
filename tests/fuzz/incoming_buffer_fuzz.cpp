// Fuzz target for the management socket's incoming byte buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "platform/management_socket_buffer.h"
#include "property.h"

// The management socket's incoming buffer: any mix of appends, takes, discards and line-break
// searches leaves it agreeing with a plain string holding the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    platform::IncomingBuffer buffer;
    std::string model;
    // Picking the operation uses up a byte, so the loop ends. If the input runs out inside a pass,
    // the remaining draws give their lowest value or an empty string.
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: {
                const std::string bytes = input.ConsumeRandomLengthString(64);
                buffer.append(bytes);
                model += bytes;
                break;
            }
            case 1: {
                // The count may go two past the end: with 3 bytes held it runs from 0 to 5, and 4
                // or 5 must act like 3.
                const auto count = input.ConsumeIntegralInRange<std::size_t>(0, model.size() + 2);
                const auto encoding =
                    input.ConsumeBool() ? platform::TextEncoding::ascii : platform::TextEncoding::isoLatin1;
                const auto text = buffer.takeText(encoding, count);
                const std::string taken = model.substr(0, std::min(count, model.size()));
                const auto decoded = platform::decodeText(taken, encoding);
                // An empty buffer gives no text, whereas a count of 0 on a buffer with bytes gives
                // an empty one.
                fuzz::require(text.has_value() == (!model.empty() && decoded.has_value()),
                              "takeText gives a text exactly when bytes are buffered and they decode");
                if (text) {
                    fuzz::require(*text == *decoded, "takeText gives the first bytes, decoded");
                    // Only a successful take shortens the model, so a byte such as 0xE9 refused as
                    // ASCII must still be in the buffer. The length erased is that of the raw
                    // bytes, since the decoded text can be longer.
                    model.erase(0, taken.size());
                }
                break;
            }
            case 2: {
                const auto count = input.ConsumeIntegralInRange<std::size_t>(0, model.size() + 2);
                buffer.discard(count);
                model.erase(0, std::min(count, model.size()));
                break;
            }
            case 3: {
                const auto found = buffer.findLineBreak();
                const auto expected = model.find_first_of("\r\n");
                // An absent result is mapped to npos, which is what the string search gives when
                // there is no break.
                fuzz::require(found.value_or(std::string::npos) == expected,
                              "findLineBreak finds the first CR or LF");
                break;
            }
        }
        // Checked after every operation, so a search that changed the buffer, or a refused take
        // that lost bytes, shows up at once.
        fuzz::require(buffer.peek() == model, "peek shows exactly the bytes appended and not yet taken");
        fuzz::require(buffer.size() == model.size(), "size counts the bytes not yet taken");
    }
    return 0;
}
