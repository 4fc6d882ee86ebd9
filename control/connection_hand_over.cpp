#include "control/connection_hand_over.h"

#include "control/process_globals.h"
#include "management/vpn_connection.h"
#include "platform/secret_wipe.h"

namespace control {

ConnectionHandOver::ConnectionHandOver(std::optional<std::string> username, std::optional<std::string> password)
    : username_(std::move(username)), password_(std::move(password)) {}

ConnectionHandOver::~ConnectionHandOver() {
    if (password_) {
        platform::wipeSecret(*password_);
    }
}

void ConnectionHandOver::createConnection(const std::string& managementPassword) {
    currentConnection = std::make_shared<management::VPN_connection>();
    currentConnection->setCredential(username_, password_);
    currentConnection->setRandomMgmPassword(managementPassword);
}

void ConnectionHandOver::connect() { currentConnection->connect(true); }

}  // namespace control
