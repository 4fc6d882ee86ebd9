// The daemon's entry point: the options, the process set-up and the service.
#include <cstdio>
#include <string>
#include <vector>

#include "control/options.h"
#include "control/service.h"
#include "platform/child_reaper.h"
#include "platform/descriptor.h"
#include "platform/descriptor_limit.h"
#include "platform/log.h"
#include "platform/runtime_directory.h"
#include "platform/settings.h"
#include "platform/signals.h"

namespace {

// Serves the control port until a signal stops the service. 1 when the runtime directory
// or the port cannot be had, 0 after a stop.
int serve(const platform::Settings& settings) {
    platform::configureLog(settings);
    platform::ignoreBrokenPipeSignal();
    platform::startReapingChildren();
    platform::raiseDescriptorLimit();
    // Before any change of user: the directory may have to be made where only root may.
    if (const auto failure = platform::prepareRuntimeDirectory(settings.runtimeDirectory)) {
        platform::logf("runtime directory {} refused: {}; not starting", settings.runtimeDirectory, *failure);
        platform::writeStandardError(
            fmt::format("runtime directory {} refused: {}\n", settings.runtimeDirectory, *failure));
        return 1;
    }

    control::Service service(settings);
    service.adoptRecordedTunnel();
    if (!service.listen()) {
        platform::writeStandardError("CFSocketSetAddress() failed\n");
        return 1;
    }
    service.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, the first socket or pipe would take its number and
    // receive the texts meant for stderr. Without /dev/null there is no safe way on.
    if (!platform::ensureStandardDescriptorsOpen()) {
        return 1;
    }
    const std::string programName = argc > 0 ? argv[0] : "quillwortd";
    platform::Settings settings;
    const control::ParsedOptions options =
        control::applyOptions(std::vector<std::string>(argv + 1, argv + argc), settings);
    switch (options.outcome) {
        case control::ParsedOptions::Outcome::help:
            std::fputs(control::usageText(programName).c_str(), stdout);
            return 0;
        case control::ParsedOptions::Outcome::invalid:
            platform::writeStandardError(programName + ": " + options.error + "\n" +
                                         control::usageText(programName));
            return 2;
        case control::ParsedOptions::Outcome::run:
            break;
    }
    return serve(settings);
}
