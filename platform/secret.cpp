// A password held in one buffer of its own, overwritten whenever the buffer is let go.
#include "platform/secret.h"

#include <algorithm>
#include <cstring>

#include "platform/secret_wipe.h"

namespace platform {

Secret::Secret(std::string_view bytes) {
    bytes_.reserve(bytes.size());
    bytes_.assign(bytes);
}

Secret Secret::takenFrom(std::string& text) {
    Secret secret(text);
    wipeSecret(text);
    return secret;
}

Secret Secret::joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    Secret secret;
    secret.reserve(size);
    for (const std::string_view piece : pieces) {
        secret.append(piece);
    }
    return secret;
}

Secret::~Secret() {
    wipeSecret(bytes_);
}

Secret::Secret(const Secret& other) : Secret(other.reveal()) {}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        *this = Secret(other);
    }
    return *this;
}

// A string that moves hands over its heap buffer, but copies a short text held inside the
// object itself: that copy is overwritten along with the rest.
Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    wipeSecret(other.bytes_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipeSecret(bytes_);
        bytes_ = std::move(other.bytes_);
        wipeSecret(other.bytes_);
    }
    return *this;
}

void Secret::reserve(std::size_t capacity) {
    if (capacity <= bytes_.capacity()) {
        return;
    }
    std::string larger;
    larger.reserve(capacity);
    larger.assign(bytes_);
    wipeSecret(bytes_);
    bytes_.swap(larger);
}

void Secret::append(std::string_view bytes) {
    if (bytes_.size() + bytes.size() > bytes_.capacity()) {
        reserve(std::max(bytes_.size() + bytes.size(), 2 * bytes_.capacity()));
    }
    bytes_.append(bytes);
}

void Secret::eraseFront(std::size_t count) {
    count = std::min(count, bytes_.size());
    const std::size_t left = bytes_.size() - count;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(count), bytes_.end(), bytes_.begin());
    wipeBytes(std::span(bytes_).subspan(left));
    bytes_.resize(left);
}

void Secret::clear() {
    wipeSecret(bytes_);
}

bool operator==(const Secret& left, const Secret& right) {
    return left.reveal() == right.reveal();
}

void wipeBytes(std::span<char> bytes) {
    ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace platform
