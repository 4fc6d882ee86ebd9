// The daemon's entry point: the options, the process set-up and the service.
#include "control/file_confinement.h"
#include "control/options.h"
#include "control/service.h"
#include "platform/child_reaper.h"
#include "platform/descriptor.h"
#include "platform/descriptor_limit.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/signals.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Serves the control port until a signal stops the service. 1 when the runtime directory
// cannot be made, the files cannot be confined or the port cannot be held; 0 after a stop.
int serve(const platform::Settings& settings) {
    platform::configureLog(settings);
    platform::ignoreBrokenPipeSignal();
    platform::startReapingChildren();
    platform::raiseDescriptorLimit();
    if (const std::string problem = platform::makePrivateDirectory(settings.runtimeDirectory);
        !problem.empty()) {
        platform::logf("runtime directory: {}", problem);
        return 1;
    }

    control::Service service(settings);
    if (!service.listen()) {
        platform::writeStandardError("CFSocketSetAddress() failed\n");
        return 1;
    }
    // From here on the kernel holds the service, and every program it launches, to its
    // files: before the first client is accepted.
    if (!control::confineFiles(settings)) {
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
        platform::writeStandardError(programName + ": " + options.error + "\n" + control::usageText(programName));
        return 2;
    case control::ParsedOptions::Outcome::run:
        break;
    }
    return serve(settings);
}
