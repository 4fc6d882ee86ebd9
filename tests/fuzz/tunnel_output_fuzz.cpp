// Fuzz target for the relay of the tunnel program's output lines to the log.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <vector>

#include "management/tunnel_output.h"
#include "platform/line_splitter.h"
#include "property.h"

namespace {

// Each byte as the character of the same code, in UTF-8.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The whole line with every occurrence of the password masked, then cut at the limit.
std::string referenceLogText(std::string line, std::string_view password, std::size_t limit) {
    for (std::size_t found = line.find(password); found != std::string::npos;
         found = line.find(password, found + 8)) {
        line.replace(found, password.size(), "********");
    }
    return latin1ToUtf8(std::string_view(line).substr(0, limit));
}

// Lines end at LF; the CR of a CR LF belongs to the line end, every other CR to the line.
std::vector<std::string> referenceLines(std::string_view stream, std::string_view password,
                                        std::size_t limit) {
    std::vector<std::string> logged;
    while (!stream.empty()) {
        const std::size_t end = stream.find('\n');
        std::string_view line = stream.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        logged.push_back(referenceLogText(std::string(line), password, limit));
        stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 1);
    }
    return logged;
}

}  // namespace

// The stream arrives in pieces of any size; every logged line is the whole line masked and
// then cut, as if nothing had been dropped before the masking, and holds no password.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider bytes(data, size);
    const std::size_t limit = bytes.ConsumeIntegralInRange<std::size_t>(1, 40);
    std::string password = bytes.ConsumeBytesAsString(5);
    for (char& c : password) {
        static constexpr std::string_view kAlphabet =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
    }
    if (password.size() != 5) {
        return 0;
    }
    std::vector<std::string> pieces;
    std::string stream;
    while (bytes.remaining_bytes() > 0) {
        pieces.push_back(bytes.ConsumeRandomLengthString(64));
        stream += pieces.back();
    }
    std::vector<std::string> logged;
    platform::LineSplitter splitter(
        management::tunnelOutputBytesKept(limit, password), [&](std::string_view line) {
            logged.push_back(management::tunnelOutputLogText(line, password, limit));
        });
    for (const std::string& piece : pieces) {
        splitter.take(piece);
    }
    splitter.finish();
    fuzz::require(logged == referenceLines(stream, password, limit),
                  "each line is logged as the whole line masked, then cut at the limit");
    for (const std::string& line : logged) {
        fuzz::require(line.find(password) == std::string::npos, "no logged line holds the password");
    }
    return 0;
}
