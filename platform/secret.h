// A password held in one buffer of its own, overwritten whenever the buffer is let go.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A password, or a buffer a password passes through. Its bytes are overwritten when it is
// destroyed, moved from, assigned to or cleared, and when it grows into a larger buffer, so
// no copy is left in memory given back. It does not turn into a text by itself and has no
// formatter: its bytes are only reached through reveal(), where a reader sees them taken.
class Secret {
public:
    Secret() = default;
    // A copy of the bytes, in a buffer sized once.
    explicit Secret(std::string_view bytes);
    // Takes the text's bytes and overwrites every byte the text held.
    static Secret takenFrom(std::string& text);
    // The pieces one after another, in a buffer sized once.
    static Secret joined(std::initializer_list<std::string_view> pieces);
    ~Secret();
    // A copy has a buffer of its own, overwritten in its own time.
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    // The moved-from secret is overwritten and left empty.
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    // The bytes, valid until the secret changes.
    std::string_view reveal() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Makes room for `capacity` bytes in all, the way append() grows.
    void reserve(std::size_t capacity);
    // Adds bytes at the end; a larger buffer, when needed, takes the bytes and the old one is
    // overwritten before it is freed.
    void append(std::string_view bytes);
    // Removes the first `count` bytes (at most all); the bytes left move to the front, and the
    // places they leave are overwritten.
    void eraseFront(std::size_t count);
    // Overwrites every byte and empties it.
    void clear();

    friend bool operator==(const Secret& left, const Secret& right);
    friend bool operator==(const Secret& secret, std::string_view bytes) { return secret.reveal() == bytes; }

private:
    std::string bytes_;
};

// Overwrites the bytes in a way the compiler does not drop.
void wipeBytes(std::span<char> bytes);

// Overwrites a stretch of a buffer that outlives this scope when the scope ends, however it
// ends: for a buffer that only passes bytes on.
class WipedOnExit {
public:
    explicit WipedOnExit(std::span<char> bytes) : bytes_(bytes) {}
    ~WipedOnExit() { wipeBytes(bytes_); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    std::span<char> bytes_;
};

}  // namespace platform
