// The management socket's incoming bytes, taken from the front in linear time.
#include "platform/management_socket_buffer.h"

#include <algorithm>

namespace platform {

std::string_view IncomingBuffer::peek() const {
    return std::string_view(storage_).substr(start_);
}

std::optional<std::string> IncomingBuffer::takeText(TextEncoding encoding, std::size_t count) {
    if (size() == 0) {
        return std::nullopt;
    }
    count = std::min(count, size());
    auto text = decodeText(peek().substr(0, count), encoding);
    if (text) {
        discard(count);
    }
    return text;
}

void IncomingBuffer::discard(std::size_t count) {
    count = std::min(count, size());
    start_ += count;
    searchedWithoutBreak_ -= std::min(searchedWithoutBreak_, count);
    if (start_ == storage_.size()) {
        storage_.clear();
        start_ = 0;
    }
}

std::optional<std::size_t> IncomingBuffer::findLineBreak() {
    const std::string_view bytes = peek();
    const auto found = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(searchedWithoutBreak_),
                                    bytes.end(), [](char byte) { return byte == '\r' || byte == '\n'; });
    searchedWithoutBreak_ = static_cast<std::size_t>(found - bytes.begin());
    if (found == bytes.end()) {
        return std::nullopt;
    }
    return searchedWithoutBreak_;
}

void IncomingBuffer::append(std::string_view bytes) {
    compactIfMostlyConsumed();
    storage_.append(bytes);
}

// Moving the unconsumed rest to the front costs no more than the bytes consumed
// since the last move, so the total work stays linear in the bytes received.
void IncomingBuffer::compactIfMostlyConsumed() {
    if (start_ > 0 && start_ >= storage_.size() - start_) {
        storage_.erase(0, start_);
        start_ = 0;
    }
}

}  // namespace platform
