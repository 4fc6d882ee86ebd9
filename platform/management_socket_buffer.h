// The management socket's incoming byte buffer and its line-break search.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/management_socket_encoding.h"

namespace platform {

// A management socket's incoming bytes, in arrival order. Taking from the front is
// cheap: consumed bytes are only skipped, and the storage is compacted once they
// outweigh what is left, so reading many lines out of one large buffer stays linear.
class IncomingBuffer {
public:
    // All buffered bytes, valid and unchanged until the next take, discard or append.
    std::string_view peek() const;
    std::size_t size() const { return storage_.size() - start_; }

    // Removes the first `count` bytes (at most what is buffered) and returns them
    // decoded; none, removing nothing, when the buffer is empty or they do not decode.
    std::optional<std::string> takeText(TextEncoding encoding, std::size_t count);
    // Removes the first `count` bytes, at most what is buffered.
    void discard(std::size_t count);

    // Position of the first CR or LF, if any. The stretch already searched in vain is
    // remembered, so a long line arriving in many reads is searched once in all.
    std::optional<std::size_t> findLineBreak();

    void append(std::string_view bytes);

private:
    void compactIfMostlyConsumed();

    std::string storage_;
    std::size_t start_ = 0;
    std::size_t searchedWithoutBreak_ = 0;
};

}  // namespace platform
