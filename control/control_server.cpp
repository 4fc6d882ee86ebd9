#include "control/control_server.h"

#include "control/control_port.h"
#include "control/process_globals.h"
#include "control/request_dispatch.h"
#include "control/service_stop.h"
#include "management/vpn_connection.h"
#include "platform/child_reaper.h"
#include "platform/descriptor_limit.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/stop_signals.h"
#include "platform/timer.h"

namespace control {

namespace {

// What the requests left behind goes before the run loop it was made on.
void releaseRequestState() {
    if (watchTimer) {
        watchTimer->invalidate();
    }
    watchTimer.reset();
    currentConnection.reset();
}

}  // namespace

int runControlServer() {
    const platform::Settings& settings = platform::settings();
    platform::ignoreBrokenPipeSignal();
    platform::startReapingChildren();
    platform::raiseDescriptorLimit();

    RequestMemory memory(settings.rememberedUsers);
    ControlPort listener([&memory](int clientDescriptor) { acceptCallback(clientDescriptor, memory); });
    if (!listener.listen()) {
        platform::writeStandardError("CFSocketSetAddress() failed\n");
        return 1;
    }
    listener.startAccepting();
    platform::logf("Socket listening on port {}\n", listener.port());
    ServiceStop stop(listener);
    const platform::StopSignals stopSignals([&stop](const std::string& signalName) { stop.begin(signalName); });
    platform::mainRunLoop().run();
    releaseRequestState();
    return 0;
}

}  // namespace control
