// Fuzz target for the management connection's text encodings.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/management_socket_encoding.h"
#include "property.h"
#include "reference_utf8.h"

namespace {

using platform::TextEncoding;

// The cast matters where char is signed: there the byte 0x80 would be -128 and pass as less than
// 0x80. An empty text counts as ASCII.
bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Starts from arbitrary bytes, none of which may be refused. For the bytes 41 E9, one is high, so
// the text must take three bytes (41 C3 A9) and hold two characters, U+0041 and U+00E9.
void decodingLatin1(std::string_view bytes) {
    const auto text = platform::decodeText(bytes, TextEncoding::isoLatin1);
    fuzz::require(text.has_value(), "every byte sequence decodes as ISO Latin-1");
    const auto highBytes = static_cast<std::size_t>(std::count_if(
        bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }));
    fuzz::require(text->size() == bytes.size() + highBytes, "each byte above 0x7F takes two bytes of UTF-8");
    const auto codePoints = fuzz::referenceUtf8(*text);
    fuzz::require(codePoints.has_value() && codePoints->size() == bytes.size(),
                  "the decoded text is well-formed UTF-8 with one character per byte");
    // The counts were required to be equal just above, so one index names a byte and its
    // character.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        fuzz::require((*codePoints)[i] == static_cast<unsigned char>(bytes[i]),
                      "each character has its byte's code");
    }
    fuzz::require(platform::encodeText(*text, TextEncoding::isoLatin1) == std::string(bytes),
                  "encoding the decoded text gives the bytes back");
}

// The opposite direction, from arbitrary text. C3 A9 is U+00E9 and must encode to the single byte
// E9; E2 82 AC is U+20AC, above 0xFF, and must give nothing; a lone E9 is not UTF-8 and must give
// nothing either.
void encodingLatin1(std::string_view text) {
    const auto bytes = platform::encodeText(text, TextEncoding::isoLatin1);
    const auto codePoints = fuzz::referenceUtf8(text);
    // Malformed text has no code points, so the test for presence has to come before the walk over
    // them.
    const bool encodable = codePoints && std::all_of(codePoints->begin(), codePoints->end(),
                                                     [](char32_t codePoint) { return codePoint <= 0xFF; });
    fuzz::require(bytes.has_value() == encodable,
                  "a text encodes exactly when it is well-formed UTF-8 within U+0000..U+00FF");
    if (bytes) {
        fuzz::require(bytes->size() == codePoints->size(), "one byte per character");
        fuzz::require(platform::decodeText(*bytes, TextEncoding::isoLatin1) == std::string(text),
                      "decoding the bytes gives the text back");
    }
}

// One expected value serves both directions, because ASCII text and its bytes are the same. A
// single byte of 0x80 or more must refuse the whole input, not shorten it.
void ascii(std::string_view bytes) {
    const std::optional<std::string> expected =
        isAscii(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    fuzz::require(platform::decodeText(bytes, TextEncoding::ascii) == expected,
                  "ASCII decodes only ASCII, unchanged");
    fuzz::require(platform::encodeText(bytes, TextEncoding::ascii) == expected,
                  "ASCII encodes only ASCII, unchanged");
}

}  // namespace

// The management connection's text encodings: ISO Latin-1 decodes every byte to the character
// with its code and encodes back to the same bytes; ASCII passes only ASCII.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decodingLatin1(bytes);
    encodingLatin1(bytes);
    ascii(bytes);
    return 0;
}
