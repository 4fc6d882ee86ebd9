#pragma once

#include "control/client_connection.h"
#include "control/request_memory.h"

#include <string_view>

namespace control {

// Takes one accepted control-port connection: finds out which local user holds its far
// end and whether that user may use the port; its request line is gathered on the run loop
// while other clients are served, and once complete it runs the CONNECT, DISCONNECT,
// STATUS or unrecognised branch. Requests are handled one at a time, in the order in which
// they became complete; a branch runs to its end on the run loop's thread.
void acceptCallback(int clientDescriptor, RequestMemory& memory);

void handleConnectRequest(const ClientConnection& client, std::string_view requestText, RequestMemory& memory);
void handleDisconnectRequest(const ClientConnection& client);
// Answers with the current connection's last state word; changes nothing.
void handleStatusRequest(const ClientConnection& client);
void handleUnrecognisedRequest(const ClientConnection& client);

// Logs the outcome of a reply the way the branches do.
void logResponseOutcome(bool sent, std::string_view successLine);

}  // namespace control
