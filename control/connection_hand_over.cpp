#include "control/connection_hand_over.h"

#include "control/process_globals.h"
#include "management/vpn_connection.h"

namespace control {

void ConnectionHandOver::createConnection(const std::string& managementPassword) {
    currentConnection = std::make_shared<management::VPN_connection>();
    currentConnection->setCredential(requestUsername, requestPassword);
    currentConnection->setRandomMgmPassword(managementPassword);
}

void ConnectionHandOver::connect() { currentConnection->connect(true); }

}  // namespace control
