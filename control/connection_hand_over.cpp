// Gives a freshly launched tunnel its management client, in the service's current connection.
#include "control/connection_hand_over.h"

#include "management/tunnel_output.h"
#include "management/vpn_connection.h"
#include "platform/secret_wipe.h"

namespace control {

// The slot is kept by reference, so that createConnection can replace the connection its owner
// sees. Both the slot and the settings must outlive this object.
ConnectionHandOver::ConnectionHandOver(std::shared_ptr<management::VPN_connection>& currentConnection,
                                       const platform::Settings& settings,
                                       std::optional<std::string> username,
                                       std::optional<std::string> password)
    : currentConnection_(currentConnection),
      settings_(settings),
      username_(std::move(username)),
      password_(std::move(password)) {}

// Wipes this object's own copy of the password; an absent one leaves nothing to wipe.
ConnectionHandOver::~ConnectionHandOver() {
    if (password_) {
        platform::wipeSecret(*password_);
    }
}

void ConnectionHandOver::createConnection(const std::string& managementPassword, tunnel::StartedTunnel tunnel) {
    currentConnection_ = std::make_shared<management::VPN_connection>(settings_);
    currentConnection_->setCredential(username_, password_);
    currentConnection_->setRandomMgmPassword(managementPassword);
    // Without a process there is no output to follow, but the connection still gets its
    // credentials. The process id is read for the log before the process is moved into the
    // connection.
    if (tunnel.process) {
        management::logTunnelOutput(tunnel.process->processId(), std::move(tunnel.output), std::move(tunnel.errors),
                                    managementPassword, settings_.outputLineLimit);
        currentConnection_->setTunnelProcess(std::move(tunnel.process));
    }
}

// Uses the slot without a null check, so createConnection must have filled it first.
void ConnectionHandOver::connect() { currentConnection_->connect(true); }

}  // namespace control
