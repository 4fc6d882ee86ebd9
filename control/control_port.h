// The control port, held on 127.0.0.1 and [::1] under one port number.
#pragma once

#include <cstdint>

#include "platform/listening_socket.h"
#include "platform/settings.h"

namespace control {

// The control port, held on the IPv4 and the IPv6 loopback address under one port number,
// so that no other process can listen under it on either; both hand their connections to
// the same handler. A host without IPv6 loopback is served on IPv4 alone.
class ControlPort {
public:
    ControlPort(const platform::ListeningSocket::AcceptHandler& onAccept, const platform::Settings& settings);

    // Binds and listens on both addresses as the settings say. False when the port cannot
    // be held (taken, for instance).
    bool listen();
    void startAccepting();
    // Stops accepting on both addresses and closes them.
    void close();
    std::uint16_t port() const { return ipv4_.boundPort(); }

private:
    platform::ListeningSocket::ListenResult listenOnBoth(std::uint16_t port);

    const platform::Settings& settings_;
    platform::ListeningSocket ipv4_;
    platform::ListeningSocket ipv6_;
    bool ipv6Listening_ = false;
};

}  // namespace control
