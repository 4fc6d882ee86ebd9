// Line helpers on an open file handle: Latin-1 lines, STX messages, the data wait.
#pragma once

// Kept for callers to come: named by the service's design, called by nothing yet (see README.md).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/runtime_directory.h"

namespace tunnel {

// Line helpers on an open file handle. A line is its text as ISO 8859-1 bytes followed by
// 0x0A; a message line begins with STX (0x02). Failures of the handle are thrown as
// platform::FileHandleError.

// Up to `size` bytes, fewer only at end of file; reads nothing for a size of 0.
std::string readDataWithSize(platform::FileHandle& handle, std::uint32_t size);

// The bytes up to the next 0x0A (consumed, not part of the line) or end of file, decoded
// as ISO 8859-1; 0x0D belongs to the line. The empty text at immediate end of file.
std::string readLine(platform::FileHandle& handle);

// Writes the text and 0x0A. Throws std::invalid_argument when the text holds a character
// that ISO 8859-1 cannot carry.
void writeLine(platform::FileHandle& handle, std::string_view text);

// Writes 0x02 0x0A.
void sendSTX(platform::FileHandle& handle);

// Writes 0x02, the message and 0x0A.
void sendMSG(platform::FileHandle& handle, std::string_view message);

// The trace file's entry in the runtime directory.
inline constexpr std::string_view kTraceFileName = "log";

// Reads single bytes until STX or end of file, tracing each step in `log` and saving the
// whole trace to the trace file ("log" in the runtime directory) after each entry. A failure
// is traced and ends the wait. Without a log it returns at once.
void waitUntilData(platform::FileHandle& handle, std::string* log,
                   const platform::RuntimeDirectory& directory);

}  // namespace tunnel
