// An accepted control-port connection: its one reply, or its close without one.
#include "control/client_connection.h"

#include "platform/log.h"

namespace control {

void ClientConnection::reply(std::string line, platform::ClientSocket::SentHandler onSent) const {
    socket_->replyAndClose(std::move(line), replyTimeLimit_, std::move(onSent));
}

void ClientConnection::closeWithoutReply() const {
    socket_->close();
}

void logResponseOutcome(bool sent, std::string_view successLine) {
    platform::log(sent ? successLine : std::string_view("Failed to send response"));
}

}  // namespace control
