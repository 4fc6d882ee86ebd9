// Takes management lines out of the socket's incoming buffer, the bare password prompt included.
#include "management/line_reader.h"

#include <algorithm>

namespace management {

namespace {

constexpr std::string_view kPasswordPrompt = "ENTER PASSWORD:";

// Deliberately not std::toupper: the locale must not make other bytes match.
char asciiUpperCase(char character) {
    return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

bool isPasswordPromptAlone(std::string_view bytes) {
    return std::equal(bytes.begin(), bytes.end(), kPasswordPrompt.begin(), kPasswordPrompt.end(),
                      [](char received, char expected) { return asciiUpperCase(received) == expected; });
}

}  // namespace

std::optional<std::string> readLine(platform::IncomingBuffer& buffer) {
    if (isPasswordPromptAlone(buffer.peek())) {
        return ">" + *buffer.takeText(platform::TextEncoding::isoLatin1, kPasswordPrompt.size());
    }
    const auto lineBreak = buffer.findLineBreak();
    if (!lineBreak) {
        return std::nullopt;
    }
    const std::string_view bytes = buffer.peek();
    const bool crLf =
        bytes[*lineBreak] == '\r' && *lineBreak + 1 < bytes.size() && bytes[*lineBreak + 1] == '\n';
    auto line = buffer.takeText(platform::TextEncoding::isoLatin1, *lineBreak);
    buffer.discard(crLf ? 2 : 1);
    return line;
}

}  // namespace management
