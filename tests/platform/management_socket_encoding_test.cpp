// ASCII and ISO Latin-1 encoding and decoding on the management connection.
#include "platform/management_socket_encoding.h"

#include <gtest/gtest.h>

namespace {

using platform::TextEncoding;

// An empty optional in bytes means that the text must be refused as a whole, not sent with a
// substitute character.
struct EncodeCase {
    const char* text;
    TextEncoding encoding;
    std::optional<std::string> bytes;
};

TEST(ManagementSocketEncodingTest, EncodesOnlyWhatTheEncodingCarries) {
    const EncodeCase cases[] = {
        {"hold release\r\n", TextEncoding::ascii, "hold release\r\n"},
        {"caf\xC3\xA9", TextEncoding::ascii, std::nullopt},
        {"caf\xC3\xA9", TextEncoding::isoLatin1, "caf\xE9"},
        {"\xC2\x80\xC3\xBF", TextEncoding::isoLatin1, "\x80\xFF"},
        {"\xE2\x82\xAC", TextEncoding::isoLatin1, std::nullopt},  // the euro sign
        {"a\xC4\x80", TextEncoding::isoLatin1, std::nullopt},     // U+0100
        {"\xC3", TextEncoding::isoLatin1, std::nullopt},          // cut short
        {"\xC3(", TextEncoding::isoLatin1, std::nullopt},         // no continuation
        {"\xC1\xBF", TextEncoding::isoLatin1, std::nullopt},      // overlong
        {"\xF0\x9F\x98\x80", TextEncoding::isoLatin1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::encodeText(c.text, c.encoding), c.bytes) << c.text;
    }
    // Stands apart from the table because its text is a const char*, which would end at the zero
    // byte; the explicit length 3 keeps that byte in.
    EXPECT_EQ(platform::encodeText(std::string_view("a\0b", 3), TextEncoding::ascii), std::string("a\0b", 3));
}

TEST(ManagementSocketEncodingTest, EveryByteDecodesAsIsoLatin1AndEncodesBack) {
    std::string allBytes;
    for (int code = 0; code < 256; ++code) {
        allBytes.push_back(static_cast<char>(code));
    }
    const auto text = platform::decodeText(allBytes, TextEncoding::isoLatin1);
    ASSERT_TRUE(text);
    // The decoded text is UTF-8: the 128 bytes below 0x80 stay single and the other 128 become two
    // bytes each, 384 in all.
    EXPECT_EQ(text->size(), 128u + 2 * 128u);
    EXPECT_EQ(platform::encodeText(*text, TextEncoding::isoLatin1), allBytes);
    // One byte from 0x80 up is enough to make the whole ASCII decode fail. The first 128 bytes
    // alone pass unchanged.
    EXPECT_EQ(platform::decodeText(allBytes, TextEncoding::ascii), std::nullopt);
    EXPECT_EQ(platform::decodeText(allBytes.substr(0, 128), TextEncoding::ascii), allBytes.substr(0, 128));
}

}  // namespace
