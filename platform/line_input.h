// Reading one line of text from standard input, a terminal without echo, or a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// A line read, without its line end ("\n", or "\r\n"), or why none was.
struct LineInput {
    enum class Kind { line, empty, tooLong, failed };
    Kind kind;
    std::string text;
    int error = 0;  // for `failed`
};

bool isTerminal(int descriptor);

// Reads up to the first newline or the end of input, at most `maximum` bytes of text.
// `empty` when the input ends before its first byte.
LineInput readLine(int descriptor, std::size_t maximum);

// Like readLine on a terminal, with echo turned off while the line is typed (and turned
// back on when a signal ends the program meanwhile). The prompt goes to standard error.
LineInput readLineWithoutEcho(int terminal, const std::string& prompt, std::size_t maximum);

// The first line of a file.
LineInput readFirstLineOfFile(const std::string& path, std::size_t maximum);

}  // namespace platform
