// Blocking reads and writes on an owned descriptor, with a deadline; anonymous pipes.
#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/descriptor.h"

namespace platform {

namespace {

[[noreturn]] void throwFailure(const char* operation, int error) {
    throw FileHandleError(std::string(operation) + " failed: " + std::strerror(error));
}

// Blocks SIGPIPE in the calling thread while alive. A write into a pipe whose reader has
// gone raises SIGPIPE at this thread; with the signal blocked it stays pending and is then
// taken back, so that the write only reports EPIPE whatever the process's disposition.
class BrokenPipeSignalGuard {
public:
    BrokenPipeSignalGuard() {
        sigemptyset(&brokenPipe_);
        sigaddset(&brokenPipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe_, &previousMask_);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~BrokenPipeSignalGuard() { pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr); }
    BrokenPipeSignalGuard(const BrokenPipeSignalGuard&) = delete;
    BrokenPipeSignalGuard& operator=(const BrokenPipeSignalGuard&) = delete;

    // Takes back the SIGPIPE that a failed write has just raised.
    void discardRaisedSignal() {
        if (alreadyPending_) {
            return;
        }
        const timespec noWait{};
        while (sigtimedwait(&brokenPipe_, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t brokenPipe_;
    sigset_t previousMask_;
    bool alreadyPending_ = false;
};

}  // namespace

FileHandle::~FileHandle() {
    closeDescriptor(descriptor_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), readDeadline_(other.readDeadline_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        closeDescriptor(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        readDeadline_ = other.readDeadline_;
    }
    return *this;
}

int FileHandle::release() {
    return std::exchange(descriptor_, -1);
}

std::string FileHandle::readDataOfLength(std::size_t length) {
    std::string data(length, '\0');
    std::size_t gathered = 0;
    while (gathered < length) {
        waitUntilReadable();
        const ssize_t count = ::read(descriptor_, data.data() + gathered, length - gathered);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throwFailure("read", errno);
        }
        if (count == 0) {
            break;
        }
        gathered += static_cast<std::size_t>(count);
    }
    data.resize(gathered);
    return data;
}

void FileHandle::waitUntilReadable() const {
    if (!readDeadline_) {
        return;
    }
    switch (waitUntilReady(descriptor_, POLLIN, *readDeadline_)) {
        case Readiness::ready:
            return;
        case Readiness::timedOut:
            throw FileHandleError("read failed: timed out");
        case Readiness::failed:
            throwFailure("read", errno);
    }
}

void FileHandle::writeData(std::string_view bytes) {
    BrokenPipeSignalGuard guard;
    const int error = writeAll(descriptor_, bytes);
    if (error == 0) {
        return;
    }
    if (error == EPIPE) {
        guard.discardRaisedSignal();
    }
    throwFailure("write", error);
}

void FileHandle::closeFile() {
    if (descriptor_ < 0) {
        return;
    }
    const int descriptor = std::exchange(descriptor_, -1);
    // After close(2) the descriptor is released even when it reports an error, and an
    // EINTR must not lead to closing it again.
    if (::close(descriptor) != 0 && errno != EINTR) {
        throwFailure("close", errno);
    }
}

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throwFailure("pipe", errno);
    }
    return Pipe{FileHandle(ends[0]), FileHandle(ends[1])};
}

}  // namespace platform
