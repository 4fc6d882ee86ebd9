// The DISCONNECT branch: the tunnel ended, then "OK".
#include "control/service.h"

namespace control {

void Service::handleDisconnectRequest(const ClientConnection& client) {
    tunnel_.disconnect(client);
}

}  // namespace control
