// VPN_connection members kept for callers to come: hooking up to a running OpenVPN, failure hooks.
#include <cstdint>

#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/timer.h"

namespace management {

namespace {

// The figure stopTryingToHookup reports.
const std::int32_t hookupGiveUpSeconds = 10;

}  // namespace

// Puts the connection back to its idle values, with both states at `exiting`. The socket is let go
// first, so the values assigned here stand whatever that call changes.
void VPN_connection::reInitialize() {
    disconnectFromManagmentSocket();
    lastState_ = StateWord::exiting;
    requestedState_ = StateWord::exiting;
    portNumber_ = 0;
    pid_ = 0;
    tryingToHookup_ = false;
    isHookedup_ = false;
    areDisconnecting_ = false;
    disconnectPending_ = false;
}

// Takes a port only while the connection has neither a port nor a management socket; otherwise the
// attempt is logged and dropped with nothing changed. The port is noted and `connected` becomes
// the requested state, but no connection is opened from here.
void VPN_connection::tryToHookupToPort(std::uint32_t port, const std::any& /*withOpenvpnstartArgs*/) {
    if (portNumber_ != 0) {
        platform::logf(log_,
                       "Ignoring attempt to 'tryToHookupToPort' for '{}' -- already using port number {}",
                       description(), portNumber_);
        return;
    }
    if (managementSocket_) {
        platform::logf(log_,
                       "Ignoring attempt to 'tryToHookupToPort' for '{}' -- already using managementSocket",
                       description());
        return;
    }
    setPort(port);
    tryingToHookup_ = true;
    requestedState_ = StateWord::connected;
    // The management connection is OpenVPN's to make; it is attached when it comes.
}

// Has an effect only while a hookup is being tried and `initialHookupTry_` is set, so a repeated
// call does nothing.
void VPN_connection::stopTryingToHookup() {
    if (!tryingToHookup_ || !initialHookupTry_) {
        return;
    }
    tryingToHookup_ = false;
    // A hookup that already succeeded keeps its port and requested state; only the trying flag is
    // cleared. Otherwise the port goes back to 0, the value that tryToHookupToPort takes as free.
    if (!isHookedup_) {
        setPort(0);
        requestedState_ = StateWord::exiting;
        platform::logf(
            log_,
            "Stopped trying to establish communications with an existing OpenVPN process  after {} seconds",
            hookupGiveUpSeconds);
    }
}

// Hands the argument to afterFailureHandler after the configured delay, by way of the timer's user
// info; a connection already disconnected schedules nothing.
void VPN_connection::afterFailure(const std::any& argument) {
    if (isDisconnected()) {
        return;
    }
    // The callback owns a shared pointer, so the connection stays alive until the timer has fired.
    platform::Timer::scheduleOnce(
        settings_.afterFailureDelay, argument,
        [self = shared_from_this()](platform::Timer& timer) { self->afterFailureHandler(timer.userInfo()); });
}

void VPN_connection::afterFailureHandler(const std::any& /*argument*/) {}

void VPN_connection::credentialsHaveBeenAskedForHandler(const std::any& /*argument*/) {}

void VPN_connection::invalidateConfigurationParse() {}

void VPN_connection::killProcess() {}

}  // namespace management
