#include "control/control_server.h"
#include "control/options.h"
#include "platform/descriptor.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // With a standard descriptor closed, the first socket or pipe would take its number and
    // receive the texts meant for stderr. Without /dev/null there is no safe way on.
    if (!platform::ensureStandardDescriptorsOpen()) {
        return 1;
    }
    const std::string programName = argc > 0 ? argv[0] : "quillwortd";
    const control::ParsedOptions options =
        control::applyOptions(std::vector<std::string>(argv + 1, argv + argc), platform::settings());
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
    return control::runControlServer();
}
