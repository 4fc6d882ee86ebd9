// The tunnel program's own output, logged line by line.
#include "management/tunnel_output.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "management/secret_filter.h"
#include "platform/log.h"
#include "platform/management_socket_encoding.h"

namespace management {

// Masks, cuts and decodes each output line, logs it and hands the same text to an optional record,
// which keeps the last error line and runs waiting callbacks when the last stream closes. Masking
// comes before the cut, so bytes beyond the limit are needed: a limit of 100 and a password of 8
// bytes give 107, enough for a password that begins at the last byte within the limit. An empty
// password adds none.
std::size_t tunnelOutputBytesKept(std::size_t lineLimit, std::string_view managementPassword) {
    return lineLimit + std::max<std::size_t>(managementPassword.size(), 1) - 1;
}

std::string tunnelOutputLogText(std::string_view keptLine, std::string_view managementPassword,
                                std::size_t lineLimit) {
    std::string masked = hideSecrets(std::string(keptLine), {managementPassword});
    masked.resize(std::min(masked.size(), lineLimit));
    return platform::decodeText(masked, platform::TextEncoding::isoLatin1).value_or("");
}

platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const platform::Secret& managementPassword,
                                                       std::size_t lineLimit,
                                                       std::shared_ptr<TunnelOutputRecord> record) {
    // Captured by value, because the handler is called after this function has returned; it also
    // keeps the record alive.
    return [processId, managementPassword, lineLimit, record](std::string_view line) {
        std::string text = tunnelOutputLogText(line, managementPassword.reveal(), lineLimit);
        platform::logf("openvpn[{}]: {}", processId, text);
        if (record) {
            record->takeLine(std::move(text));
        }
    };
}

namespace {

bool containsWithoutCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // have.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

bool isOwnErrorLine(std::string_view line) {
    return containsWithoutCase(line, "error") && !containsWithoutCase(line, "Exiting due to fatal error");
}

void TunnelOutputRecord::takeLine(std::string loggedText) {
    if (isOwnErrorLine(loggedText)) {
        lastErrorLine_ = std::move(loggedText);
    }
}

void TunnelOutputRecord::streamEnded() {
    if (--openStreams_ == 0) {
        // The list is emptied before the calls, so a callback that calls onEnded cannot change the
        // list being walked; it is called back at once instead.
        for (auto& callback : std::exchange(endCallbacks_, {})) {
            callback();
        }
    }
}

void TunnelOutputRecord::onEnded(std::function<void()> callback) {
    if (hasEnded()) {
        callback();
        return;
    }
    endCallbacks_.push_back(std::move(callback));
}

}  // namespace management
