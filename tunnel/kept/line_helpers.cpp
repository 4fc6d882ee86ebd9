// Latin-1 line reads and writes on a file handle, STX messages, and the traced data wait.
#include "tunnel/kept/line_helpers.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/management_socket_encoding.h"

namespace tunnel {

namespace {

// Reads and writes newline-ended Latin-1 lines on a file handle and waits for an STX byte. Reads
// go through readDataWithSize, which readLine and waitUntilData call for one byte at a time, so
// neither takes bytes past the one that ends it. Writes go through writeLine, which sendSTX and
// sendMSG use with STX in front. waitUntilData also keeps a trace, saved through the runtime
// directory.
constexpr char lineEnd = '\x0A';
constexpr char startOfText = '\x02';

void saveTrace(const platform::RuntimeDirectory& directory, const std::string& log) {
    directory.replaceFile(kTraceFileName, log);
}

// Saving while a failure is already being traced: a second failure changes nothing.
void saveTraceIfPossible(const platform::RuntimeDirectory& directory, const std::string& log) {
    try {
        saveTrace(directory, log);
    } catch (const std::exception&) {
    }
}

void appendAndSave(const platform::RuntimeDirectory& directory, std::string& log, std::string_view entry) {
    log += entry;
    // Replaces the file with the whole log so far, so the file is complete after each entry. A
    // failure to save is thrown, which in waitUntilData ends the wait.
    saveTrace(directory, log);
}

std::string latin1Text(std::string_view bytes) {
    // The result is dereferenced unchecked because ISO 8859-1 gives every byte value a character,
    // so no input can fail to decode.
    return *platform::decodeText(bytes, platform::TextEncoding::isoLatin1);
}

std::string hexDescription(std::string_view bytes) {
    std::string description;
    for (const char byte : bytes) {
        description += fmt::format("{:02x}", static_cast<unsigned char>(byte));
    }
    return description;
}

}  // namespace

std::string readDataWithSize(platform::FileHandle& handle, std::uint32_t size) {
    std::string data;
    while (data.size() < size) {
        // A read may give fewer bytes than asked for, so the loop asks for the rest: after 3 of 8
        // bytes it asks for 5. An empty piece means end of file.
        const std::string piece = handle.readDataOfLength(size - data.size());
        if (piece.empty()) {
            break;
        }
        data += piece;
    }
    return data;
}

std::string readLine(platform::FileHandle& handle) {
    std::string bytes;
    for (;;) {
        const std::string byte = readDataWithSize(handle, 1);
        if (byte.empty() || byte[0] == lineEnd) {
            return latin1Text(bytes);
        }
        bytes += byte;
    }
}

void writeLine(platform::FileHandle& handle, std::string_view text) {
    const auto bytes = platform::encodeText(fmt::format("{}\n", text), platform::TextEncoding::isoLatin1);
    if (!bytes) {
        throw std::invalid_argument("text cannot be written as ISO 8859-1");
    }
    handle.writeData(*bytes);
}

void sendSTX(platform::FileHandle& handle) {
    writeLine(handle, std::string(1, startOfText));
}

void sendMSG(platform::FileHandle& handle, std::string_view message) {
    writeLine(handle, fmt::format("{}{}", startOfText, message));
}

void waitUntilData(platform::FileHandle& handle, std::string* log,
                   const platform::RuntimeDirectory& directory) {
    if (log == nullptr) {
        return;
    }
    try {
        for (;;) {
            appendAndSave(directory, *log, "     will read data...\n");
            const std::string data = readDataWithSize(handle, 1);
            appendAndSave(directory, *log,
                          fmt::format("     read data: <{}> ({})\n", hexDescription(data), latin1Text(data)));
            // The empty test comes first, since at end of file there is no data[0] to compare.
            if (data.empty() || data[0] == startOfText) {
                return;
            }
        }
    } catch (const std::exception& failure) {
        *log += "EXCEPTION\n";
        // Saved before the failure's text is added, so the marker can reach the file even if the
        // second save fails.
        saveTraceIfPossible(directory, *log);
        *log += fmt::format("EXCEPTION in waitUntilData : {}\n", failure.what());
        saveTraceIfPossible(directory, *log);
    }
}

}  // namespace tunnel
