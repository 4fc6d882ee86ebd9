// The system's text for an error number.
#include "platform/error_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two forms: the GNU one gives the text (in the buffer or elsewhere),
// the POSIX one fills the buffer and gives 0 or an error number. Only one is called.
[[maybe_unused]] std::string textOf(const char* text, const char* /*buffer*/, int /*error*/) {
    return text;
}

[[maybe_unused]] std::string textOf(int result, const char* buffer, int error) {
    return result == 0 ? std::string(buffer) : fmt::format("Unknown error {}", error);
}

}  // namespace

std::string errorText(int error) {
    std::array<char, 256> buffer{};
    return textOf(::strerror_r(error, buffer.data(), buffer.size()), buffer.data(), error);
}

}  // namespace platform
