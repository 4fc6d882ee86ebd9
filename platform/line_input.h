// Reading one line of text from standard input, a terminal without echo, or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/secret.h"

namespace platform {

// A line read, without its line end ("\n", or "\r\n"), or why none was. The line may be a
// password: it is read into one Secret sized for `maximum` bytes, so no copy of it is left
// behind.
struct LineInput {
    enum class Kind { line, empty, tooLong, failed };
    Kind kind;
    Secret text;
    int error = 0;  // for `failed`
};

bool isTerminal(int descriptor);

// Reads up to the first newline or the end of input, at most `maximum` bytes of text.
// `empty` when the input ends before its first byte.
LineInput readLine(int descriptor, std::size_t maximum);

// Like readLine on a terminal, with echo turned off while the line is typed (and turned
// back on when a signal ends the program meanwhile). The prompt goes to standard error.
LineInput readLineWithoutEcho(int terminal, const std::string& prompt, std::size_t maximum);

// The first line of a file that holds a secret, read only when the file is kept as ssh wants
// its keys kept: not a symbolic link, a regular file, owned by the user running this process,
// and neither readable nor writable by its group or others.
struct PrivateFileLine {
    enum class Refusal { none, symbolicLink, notRegularFile, otherOwner, openToOthers };
    Refusal refusal = Refusal::none;
    std::uint32_t owner = 0;                          // the file's owner, for otherOwner
    unsigned mode = 0;                                // the file's permission bits, for openToOthers
    LineInput input{LineInput::Kind::failed, {}, 0};  // what was read, when not refused
};
PrivateFileLine readFirstLineOfPrivateFile(const std::string& path, std::size_t maximum);

}  // namespace platform
