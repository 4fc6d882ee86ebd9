// A CONNECT from its checks until its watch starts: its client and the tunnel being launched.
#pragma once

#include <functional>

#include "control/client_connection.h"
#include "control/request_parser.h"
#include "platform/settings.h"
#include "tunnel/tunnel_launcher.h"

namespace control {

// A CONNECT that has passed its refusals, from the old-instance check through the tunnel
// program's start-up and the pause before the management connection, until its watch starts
// (or it is answered, or a newer CONNECT or the stop ends it). The tunnel's owner holds the one in
// progress; each later step checks that it is still that one. The passwords it holds are
// Secrets, overwritten when it goes.
struct PendingLaunch {
    PendingLaunch(ClientConnection requestClient, RequestFields carried, RequestFields remembered,
                  std::function<void(const RequestFields&)> keepValues)
        : client(std::move(requestClient)),
          requestFields(std::move(carried)),
          values(std::move(remembered)),
          keep(std::move(keepValues)) {}
    PendingLaunch(const PendingLaunch&) = delete;
    PendingLaunch& operator=(const PendingLaunch&) = delete;

    // Ends the tunnel it started, if it runs: SIGTERM, then a kill after the grace period.
    void endTunnel(platform::Duration grace) const;

    ClientConnection client;
    RequestFields requestFields;  // the fields the request carried
    RequestFields values;         // what the user's earlier CONNECTs left, then with this request's fields
    std::function<void(const RequestFields&)> keep;  // handed the values just before the launch
    tunnel::StartedTunnel tunnel;                    // once launched
    bool endRequested = false;  // a DISCONNECT came meanwhile: the tunnel ends once it can be driven
};

}  // namespace control
