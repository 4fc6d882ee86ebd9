// Escaping credentials for a management command, and checking they fit one parameter.
#include "management/credential_text.h"

#include "platform/management_socket_encoding.h"

namespace management {

namespace {

// The longest credential line, a whole parameter between the quotes, stays well under the
// length that OpenVPN reads as one line.
constexpr std::string_view kLongestCredentialCommand = "password \"Auth\" \"\"\r\n";
static_assert(kLongestCredentialCommand.size() + kLongestManagementParameter <= kLongestManagementLine / 2);

}  // namespace

std::string escapeForManagement(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        if (character == '\\') {
            escaped += "\\\\";
        } else if (character == '"') {
            escaped += "\\\"";
        } else {
            escaped += character;
        }
    }
    return escaped;
}

bool holdsLineBreakOrZero(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool fitsOneManagementParameter(std::string_view credential) {
    const std::string escaped = escapeForManagement(credential);
    const auto bytes = platform::encodeText(escaped, platform::TextEncoding::isoLatin1);
    return (bytes ? bytes->size() : escaped.size()) <= kLongestManagementParameter;
}

}  // namespace management
