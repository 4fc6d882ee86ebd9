#pragma once

#include "platform/client_stream.h"

#include <memory>

namespace control {

// An accepted control-port connection: its descriptor and the stream pair over it.
struct ClientConnection {
    int descriptor;
    std::shared_ptr<platform::ReadStream> readStream;
    std::shared_ptr<platform::WriteStream> writeStream;
};

// Closes the descriptor, then the read stream, then the write stream.
void closeClientConnection(const ClientConnection& client);

}  // namespace control
