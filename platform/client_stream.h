#pragma once

#include "platform/settings.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// Outcome of one blocking read from a client connection.
struct StreamRead {
    enum class Kind { bytes, endOfStream, timedOut, failed };
    Kind kind;
    long count;  // bytes read for `bytes`; the negative status for `failed`
};

// The reading half of a client connection. Does not own the descriptor.
class ReadStream {
public:
    explicit ReadStream(int descriptor) : descriptor_(descriptor) {}
    void open() { open_ = true; }
    // Blocks until at least one byte, the end of the stream, an error, or the deadline.
    StreamRead read(std::byte* buffer, std::size_t maximum, Deadline deadline);
    void close() { open_ = false; }

private:
    int descriptor_;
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
