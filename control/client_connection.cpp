// Closing an accepted control-port connection: its descriptor and both its streams.
#include "control/client_connection.h"

#include "platform/descriptor.h"

namespace control {

void closeClientConnection(const ClientConnection& client) {
    platform::closeDescriptor(client.descriptor);
    client.readStream->close();
    client.writeStream->close();
}

}  // namespace control
