// An accepted control-port connection: its socket, the user at its far end, and its one reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/client_socket.h"
#include "platform/settings.h"

namespace control {

// An accepted control-port connection and the local user holding its far end (none when that
// cannot be found out). Copies share the one socket, which is closed once: after the reply,
// or without one. Replying is the one way a branch writes to a client: the line goes out in the
// background, within the reply time limit, and the connection is closed after it.
class ClientConnection {
public:
    ClientConnection(std::shared_ptr<platform::ClientSocket> socket, platform::Duration replyTimeLimit)
        : socket_(std::move(socket)), replyTimeLimit_(replyTimeLimit) {}

    // Found out when first asked: only what depends on the user pays for asking.
    std::optional<std::uint32_t> peerUserId() const { return socket_->peerUserId(); }

    // Writes the reply line, then closes; `onSent` is told whether every byte went out.
    void reply(std::string line, platform::ClientSocket::SentHandler onSent = {}) const;
    void closeWithoutReply() const;

private:
    std::shared_ptr<platform::ClientSocket> socket_;
    platform::Duration replyTimeLimit_;
};

// Logs the outcome of a reply the way the branches do: the success line, or
// "Failed to send response".
void logResponseOutcome(bool sent, std::string_view successLine);

}  // namespace control
