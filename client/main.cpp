// quillwort: asks the quillwortd service to bring the OpenVPN tunnel up or down, or how it stands.
#include <cstdio>
#include <string>
#include <vector>

#include "client/client_options.h"
#include "client/commands.h"
#include "platform/descriptor.h"
#include "platform/log.h"
#include "platform/signals.h"

namespace {

// Standard output gets only the sentence of a success, without the program's name, so that the
// JSON of status can be piped on as it is. Failures go to standard error.
int report(const client::Outcome& outcome) {
    if (outcome.exitStatus == client::kDone) {
        std::fputs((outcome.sentence + "\n").c_str(), stdout);
    } else {
        platform::writeStandardError("quillwort: " + outcome.sentence + "\n");
    }
    return outcome.exitStatus;
}

int run(const client::ClientOptions& options) {
    switch (options.command) {
        case client::Command::help:
            std::fputs(client::usageText().c_str(), stdout);
            return client::kDone;
        case client::Command::version:
            std::fputs(client::versionText().c_str(), stdout);
            return client::kDone;
        case client::Command::connect:
            return report(client::runConnect(options));
        case client::Command::disconnect:
            return report(client::runDisconnect(options));
        case client::Command::status:
            // Leaves the switch for the return at the end, where a command without a case of its
            // own would also arrive and run as status.
            break;
    }
    return report(client::runStatus(options));
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first: with descriptor 0, 1 or 2 closed, the next file or socket opened would take its
    // number and receive the program's output.
    if (!platform::ensureStandardDescriptorsOpen()) {
        return client::kUsage;
    }
    // A write to a closed pipe or connection then fails with an error instead of ending the
    // process.
    platform::ignoreBrokenPipeSignal();
    const client::ParsedCommandLine parsed =
        client::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        platform::writeStandardError("quillwort: " + parsed.error + "\n" + client::usageText());
        return client::kUsage;
    }
    return run(*parsed.options);
}
