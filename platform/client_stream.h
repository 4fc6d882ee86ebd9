// The reading and writing halves of an accepted client connection.
#pragma once

#include "platform/settings.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// The reading half of a client connection. Does not own the descriptor. The request is read
// through platform::ClientReader, as its bytes arrive; the stream marks the half open or closed.
class ReadStream {
public:
    void open() { open_ = true; }
    void close() { open_ = false; }

private:
    bool open_ = false;
};

// The writing half of a client connection. Does not own the descriptor.
class WriteStream {
public:
    explicit WriteStream(int descriptor) : descriptor_(descriptor) {}
    void open() { open_ = true; }
    // Waits until a write can be made without blocking; false when the stream has
    // failed or been closed, or the deadline passed first.
    bool waitUntilCanAcceptBytes(Deadline deadline);
    // Writes without blocking; the count written, or a negative value on failure.
    long write(const std::byte* bytes, std::size_t count);
    void close() { open_ = false; }

private:
    int descriptor_;
    bool open_ = false;
};

struct StreamPair {
    std::shared_ptr<ReadStream> readStream;
    std::shared_ptr<WriteStream> writeStream;
};

// A read stream and a write stream over an existing descriptor, or none when the
// descriptor is not an open socket.
std::optional<StreamPair> createStreamPair(int descriptor);

}  // namespace platform
