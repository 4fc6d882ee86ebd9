// Holds the control port on both loopback addresses.
#include "control/control_port.h"

#include "platform/log.h"

namespace control {

using ListenResult = platform::ListeningSocket::ListenResult;

ControlPort::ControlPort(const platform::ListeningSocket::AcceptHandler& onAccept,
                         const platform::Settings& settings)
    : settings_(settings),
      ipv4_(onAccept, settings.acceptRetryDelay),
      ipv6_(onAccept, settings.acceptRetryDelay) {}

// IPv4 first: with port 0 it picks the number that IPv6 then takes too.
ListenResult ControlPort::listenOnBoth(std::uint16_t port) {
    const platform::Settings& settings = settings_;
    const ListenResult ipv4 = ipv4_.listen(settings.listenAddress, port, settings.listenBacklog);
    if (ipv4 != ListenResult::listening) {
        return ListenResult::failed;
    }
    const ListenResult ipv6 =
        ipv6_.listen(settings.listenAddressIpv6, ipv4_.boundPort(), settings.listenBacklog);
    ipv6Listening_ = ipv6 == ListenResult::listening;
    if (ipv6 == ListenResult::addressUnavailable) {
        ipv6_.close();
        platform::logf("no IPv6 loopback address {} on this host: control port on {} only",
                       settings.listenAddressIpv6, settings.listenAddress);
        return ListenResult::listening;
    }
    return ipv6;
}

// A port picked freely on IPv4 may be taken on IPv6 by someone else: then both are given
// up and another one is picked, a few times at most.
bool ControlPort::listen() {
    const platform::Settings& settings = settings_;
    const int attempts = settings.controlPort == 0 ? settings.freePortAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (listenOnBoth(settings.controlPort) == ListenResult::listening) {
            return true;
        }
        ipv4_.close();
        ipv6_.close();
    }
    return false;
}

void ControlPort::startAccepting() {
    ipv4_.startAccepting();
    if (ipv6Listening_) {
        ipv6_.startAccepting();
    }
}

void ControlPort::close() {
    ipv4_.close();
    if (ipv6Listening_) {
        ipv6_.close();
    }
}

}  // namespace control
