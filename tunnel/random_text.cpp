// Random letters and digits from the system's cryptographic source.
#include "tunnel/random_text.h"

#include <string_view>

#include "platform/random.h"

namespace tunnel {

namespace {

constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string randomAlphanumericStringWithLength(std::int64_t length) {
    std::string text;
    for (std::int64_t index = 0; index < length; ++index) {
        text.push_back(alphabet[platform::randomUInt32() % alphabet.size()]);
    }
    return text;
}

}  // namespace tunnel
