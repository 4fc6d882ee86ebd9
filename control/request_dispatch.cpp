#include "control/request_dispatch.h"

#include "control/protocol_request.h"
#include "control/send_response.h"
#include "control/utf8.h"
#include "platform/descriptor.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace control {

namespace {

constexpr std::size_t kRequestBufferSize = 2048;

// Reads until a newline is among the bytes received (the search stops at a zero byte).
// Returns the bytes up to the first zero byte, or none when the request could not be
// read; the connection is then to be closed without a reply.
std::optional<std::string> readRequest(const ClientConnection& client) {
    std::array<char, kRequestBufferSize> buffer{};
    std::size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + platform::settings().requestReadTimeout;
    while (std::strchr(buffer.data(), '\n') == nullptr) {
        const std::size_t room = kRequestBufferSize - 1 - received;
        if (room == 0) {
            platform::logf("request refused: {} bytes without a line end", received);
            return std::nullopt;
        }
        const platform::StreamRead read =
            client.readStream->read(reinterpret_cast<std::byte*>(buffer.data() + received), room, deadline);
        switch (read.kind) {
        case platform::StreamRead::Kind::bytes:
            received += static_cast<std::size_t>(read.count);
            break;
        case platform::StreamRead::Kind::endOfStream:
            platform::log("request incomplete: the client closed its connection");
            return std::nullopt;
        case platform::StreamRead::Kind::timedOut:
            platform::log("request incomplete: the client sent no complete line in time");
            return std::nullopt;
        case platform::StreamRead::Kind::failed:
            platform::writeStandardError(fmt::format("CFReadStreamRead() failed: {}\n", read.count));
            return std::nullopt;
        }
    }
    buffer[received] = '\0';
    platform::logf("request read: {} bytes", received);
    return std::string(buffer.data());
}

bool beginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

void logResponseOutcome(bool sent, std::string_view successLine) {
    platform::log(sent ? successLine : std::string_view("Failed to send response"));
}

void acceptCallback(int clientDescriptor) {
    const auto streams = platform::createStreamPair(clientDescriptor);
    if (!streams) {
        platform::closeDescriptor(clientDescriptor);
        platform::writeStandardError("CFStreamCreatePairWithSocket() failed\n");
        return;
    }
    const ClientConnection client{clientDescriptor, streams->readStream, streams->writeStream};
    client.readStream->open();
    client.writeStream->open();

    const std::optional<std::string> requestBytes = readRequest(client);
    if (!requestBytes) {
        closeClientConnection(client);
        return;
    }
    const std::optional<std::string> requestText = decodeUtf8(*requestBytes);
    if (requestText && beginsWith(*requestText, kConnectWord)) {
        handleConnectRequest(client, *requestText);
    } else if (requestText && beginsWith(*requestText, kDisconnectWord)) {
        handleDisconnectRequest(client);
    } else if (requestText && beginsWith(*requestText, kStatusWord)) {
        handleStatusRequest(client);
    } else {
        handleUnrecognisedRequest(client);
    }
}

void handleUnrecognisedRequest(const ClientConnection& client) {
    platform::log("request invalid");
    sendResponse(*client.writeStream, "ERROR,UNKNOWN_COMMAND\n");
    closeClientConnection(client);
    platform::log("Quitting Accept Call");
}

}  // namespace control
