#pragma once

#include "control/client_connection.h"

#include <string_view>

namespace control {

// Handles one accepted control-port connection: reads its request line and runs the
// CONNECT, DISCONNECT, STATUS or unrecognised branch. Runs to its end on the run loop's thread.
void acceptCallback(int clientDescriptor);

void handleConnectRequest(const ClientConnection& client, std::string_view requestText);
void handleDisconnectRequest(const ClientConnection& client);
// Answers with the current connection's last state word; changes nothing.
void handleStatusRequest(const ClientConnection& client);
void handleUnrecognisedRequest(const ClientConnection& client);

// Logs the outcome of a reply the way the branches do.
void logResponseOutcome(bool sent, std::string_view successLine);

}  // namespace control
