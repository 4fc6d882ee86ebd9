#include "control/connection_hand_over.h"

#include "control/process_globals.h"
#include "management/tunnel_output.h"
#include "management/vpn_connection.h"

namespace control {

void ConnectionHandOver::createConnection(const std::string& managementPassword, tunnel::StartedTunnel tunnel) {
    currentConnection = std::make_shared<management::VPN_connection>();
    currentConnection->setCredential(requestUsername, requestPassword);
    currentConnection->setRandomMgmPassword(managementPassword);
    if (tunnel.process) {
        management::logTunnelOutput(tunnel.process->processId(), std::move(tunnel.output), std::move(tunnel.errors),
                                    managementPassword);
        currentConnection->setTunnelProcess(std::move(tunnel.process));
    }
}

void ConnectionHandOver::connect() { currentConnection->connect(true); }

}  // namespace control
