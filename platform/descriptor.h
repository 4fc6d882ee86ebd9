// Small calls on raw descriptors: close-on-exec, close, readiness waits, whole writes.
#pragma once

#include <chrono>
#include <string_view>

namespace platform {

// Marks a descriptor close-on-exec, so that no child process inherits it.
bool setCloseOnExec(int descriptor);

// Closes a descriptor; a negative one is ignored.
void closeDescriptor(int descriptor);

// Opens /dev/null on each of the standard descriptors (0, 1, 2) that is closed, so that no
// socket, pipe or file opened later takes that number and receives what is written to
// stdout or stderr. To be called first thing in main. False when one cannot be opened.
bool ensureStandardDescriptorsOpen();

enum class Readiness { ready, timedOut, failed };

// Blocks (without spinning) until the descriptor is ready for the given poll events or the
// deadline has passed. On failure errno tells why (EBADF for a descriptor that is not open).
Readiness waitUntilReady(int descriptor, short events, std::chrono::steady_clock::time_point deadline);

// Writes all of bytes, going on after partial writes and interruptions. 0, or the error
// number of the write that failed.
int writeAll(int descriptor, std::string_view bytes);

}  // namespace platform
