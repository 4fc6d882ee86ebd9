// An accepted control-port connection: descriptor, stream pair and the user at its far end.
#pragma once

#include "platform/client_stream.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace control {

// An accepted control-port connection: its descriptor, the stream pair over it and the
// local user holding its far end (none when that could not be found out).
struct ClientConnection {
    int descriptor;
    std::shared_ptr<platform::ReadStream> readStream;
    std::shared_ptr<platform::WriteStream> writeStream;
    std::optional<std::uint32_t> peerUserId = std::nullopt;
};

// Closes the descriptor, then the read stream, then the write stream.
void closeClientConnection(const ClientConnection& client);

}  // namespace control
