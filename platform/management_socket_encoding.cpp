// Converts text to and from ASCII or ISO Latin-1 bytes for the management connection.
#include "platform/management_socket_encoding.h"

#include <algorithm>

#include "platform/secret_wipe.h"

namespace platform {

namespace {

constexpr unsigned char kLastAscii = 0x7F;

bool isHighByte(char byte) {
    return static_cast<unsigned char>(byte) > kLastAscii;
}

bool isAscii(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), isHighByte);
}

// The bytes converted so far of a text that does not convert, a credential perhaps, are
// overwritten before they are given back.
std::optional<std::string> refused(std::string& converted) {
    wipeSecret(converted);
    return std::nullopt;
}

// U+0000..U+00FF are one byte below 0x80, or the lead byte 0xC2/0xC3 and one
// continuation byte; anything else is outside ISO Latin-1.
std::optional<std::string> utf8ToIsoLatin1(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead <= kLastAscii) {
            bytes.push_back(static_cast<char>(lead));
            continue;
        }
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) {
            return refused(bytes);
        }
        const auto continuation = static_cast<unsigned char>(text[++i]);
        if ((continuation & 0xC0) != 0x80) {
            return refused(bytes);
        }
        bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (continuation & 0x3F)));
    }
    return bytes;
}

// Runs of ASCII are copied whole; each byte above them becomes two UTF-8 bytes.
std::string isoLatin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (;;) {
        const auto high = std::find_if(bytes.begin(), bytes.end(), isHighByte);
        text.append(bytes.begin(), high);
        if (high == bytes.end()) {
            return text;
        }
        const auto code = static_cast<unsigned char>(*high);
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        bytes.remove_prefix(static_cast<std::size_t>(high - bytes.begin()) + 1);
    }
}

}  // namespace

std::optional<std::string> encodeText(std::string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::isoLatin1) {
        return utf8ToIsoLatin1(text);
    }
    return isAscii(text) ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> decodeText(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::isoLatin1) {
        return isoLatin1ToUtf8(bytes);
    }
    return isAscii(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
}

}  // namespace platform
