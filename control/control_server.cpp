/*
 * Readies the process, holds the control port and serves it on the main run loop. Each accepted
 * descriptor goes to acceptCallback together with one request memory that all clients share. If
 * the port cannot be held, the function returns 1 before anything is accepted.
 */
#include "control/control_server.h"

#include "control/control_port.h"
#include "control/process_globals.h"
#include "control/request_dispatch.h"
#include "management/vpn_connection.h"
#include "platform/child_reaper.h"
#include "platform/descriptor_limit.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/sleep.h"

namespace control {

namespace {

[[noreturn]] void idleForever() {
    for (;;) {
        platform::sleepFor(platform::settings().idleLogInterval);
        platform::log("We have new client\n");
        if (currentConnection && currentConnection->isConnected()) {
            platform::log("We have connected vpn\n");
        }
    }
}

}  // namespace

int runControlServer() {
    const platform::Settings& settings = platform::settings();
    platform::ignoreBrokenPipeSignal();
    platform::startReapingChildren();
    platform::raiseDescriptorLimit();

    // Declared before the listener, whose handler keeps a reference to it: locals are destroyed in
    // reverse order, so the memory outlasts the handler.
    RequestMemory memory(settings.rememberedUsers);
    ControlPort listener([&memory](int clientDescriptor) { acceptCallback(clientDescriptor, memory); });
    if (!listener.listen()) {
        platform::writeStandardError("CFSocketSetAddress() failed\n");
        return 1;
    }
    listener.startAccepting();
    platform::logf("Socket listening on port {}\n", listener.port());
    platform::mainRunLoop().run();
    idleForever();
}

}  // namespace control
