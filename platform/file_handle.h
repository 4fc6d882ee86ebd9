// An owned pipe end or file descriptor, with reads, writes and pipes that throw on failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A read, write or close on a file handle that failed; what() tells why.
class FileHandleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open descriptor (one end of a pipe, or a file), owned and closed by the handle.
class FileHandle {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    FileHandle() = default;
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int descriptor() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    // Gives up the descriptor without closing it; the caller then owns it.
    int release();

    // Blocks until `length` bytes have been read, or fewer at end of file (none at end of
    // file). Throws FileHandleError when a read fails or the read deadline passes first.
    std::string readDataOfLength(std::size_t length);
    // Writes every byte. A reader that has gone shows as a thrown FileHandleError
    // ("Broken pipe"), never as a signal that ends the process.
    void writeData(std::string_view bytes);
    // Closes the descriptor; later reads and writes fail.
    void closeFile();

    // Kept for callers to come: named by the service's design, called by nothing yet
    // (driven by tests/platform/kept_interfaces_test.cpp).
    // Reads wait at most until this point in time; none waits as long as it takes.
    void setReadDeadline(std::optional<Deadline> deadline) { readDeadline_ = deadline; }

private:
    void waitUntilReadable() const;

    int descriptor_ = -1;
    std::optional<Deadline> readDeadline_;
};

// An anonymous pipe; both ends are close-on-exec.
struct Pipe {
    FileHandle forReading;
    FileHandle forWriting;
};

// Throws FileHandleError when the system cannot make one.
Pipe makePipe();

}  // namespace platform
