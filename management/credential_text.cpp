// Escaping credentials for a management command, and checking they fit one parameter.
#include "management/credential_text.h"

#include <algorithm>
#include <optional>

#include "platform/management_socket_encoding.h"

namespace management {

namespace {

// The longest credential line, a whole parameter between the quotes, stays well under the
// length that OpenVPN reads as one line.
constexpr std::string_view kLongestCredentialCommand = "password \"Auth\" \"\"\r\n";
static_assert(kLongestCredentialCommand.size() + kLongestManagementParameter <= kLongestManagementLine / 2);

bool needsEscape(char character) {
    return character == '\\' || character == '"';
}

}  // namespace

platform::Secret escapeForManagement(std::string_view text) {
    platform::Secret escaped;
    escaped.reserve(text.size() + static_cast<std::size_t>(std::ranges::count_if(text, needsEscape)));
    for (const char character : text) {
        if (needsEscape(character)) {
            escaped.append("\\");
        }
        escaped.append(std::string_view(&character, 1));
    }
    return escaped;
}

bool holdsLineBreakOrZero(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool fitsOneManagementParameter(std::string_view credential) {
    const platform::Secret escaped = escapeForManagement(credential);
    std::optional<std::string> bytes =
        platform::encodeText(escaped.reveal(), platform::TextEncoding::isoLatin1);
    if (!bytes) {
        return escaped.size() <= kLongestManagementParameter;
    }
    return platform::Secret::takenFrom(*bytes).size() <= kLongestManagementParameter;
}

}  // namespace management
