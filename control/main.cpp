// The daemon's entry point: the options, the process set-up and the service.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/file_confinement.h"
#include "control/options.h"
#include "control/service.h"
#include "control/service_identity.h"
#include "platform/child_reaper.h"
#include "platform/descriptor.h"
#include "platform/descriptor_limit.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/runtime_directory.h"
#include "platform/settings.h"
#include "platform/signals.h"

namespace {

// A start refused: the reason goes to the log and to standard error, and the exit status is 1.
int refuseStart(const std::string& programName, const std::string& reason) {
    platform::log(reason);
    platform::writeStandardError(programName + ": " + reason + "\n");
    return 1;
}

// The runtime directory's owner: the service's user, whom the start switches to or who
// started it.
platform::DirectoryOwner runtimeDirectoryOwner(const control::IdentityChoice& identity) {
    if (identity.step == control::IdentityChoice::Step::becomeUser && identity.account) {
        return {identity.account->userId, identity.account->groupId};
    }
    return {::geteuid(), ::getegid()};
}

// The open-descriptor limit the service runs with, as logged at start.
void logDescriptorLimit(const platform::DescriptorLimit& limit) {
    if (limit.error != 0) {
        platform::logf("open descriptor limit: {} (raising it to the hard limit {} failed: {})", limit.soft,
                       limit.hard, platform::errorText(limit.error));
    } else if (limit.soft != limit.before) {
        platform::logf("open descriptor limit: {} (the hard limit; raised from {})", limit.soft,
                       limit.before);
    } else {
        platform::logf("open descriptor limit: {} (the hard limit)", limit.soft);
    }
}

// Serves the control port until a signal stops the service. 1 when the files cannot be
// confined or the port cannot be held; 0 after a stop.
int serve(const platform::Settings& settings, const platform::RuntimeDirectory& runtimeDirectory,
          const std::string& programName) {
    platform::ignoreBrokenPipeSignal();
    platform::startReapingChildren();
    logDescriptorLimit(platform::raiseDescriptorLimit());

    control::Service service(settings, runtimeDirectory);
    service.adoptRecordedTunnel();
    if (!service.listen()) {
        platform::writeStandardError("CFSocketSetAddress() failed\n");
        return 1;
    }
    // From here on the kernel holds the service, and every program it launches, to its
    // files: before the first client is accepted.
    if (const std::string refusal = control::confineFiles(settings); !refusal.empty()) {
        return refuseStart(programName, refusal);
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
        case control::ParsedOptions::Outcome::version:
            std::fputs(control::versionText().c_str(), stdout);
            return 0;
        case control::ParsedOptions::Outcome::invalid:
            platform::writeStandardError(programName + ": " + options.error + "\n" +
                                         control::usageText(programName));
            return 2;
        case control::ParsedOptions::Outcome::run:
            break;
    }
    platform::configureLog(settings);
    // Before anything else runs: capabilities belong to a thread, and no client is served
    // before the service has its identity.
    const control::IdentityChoice identity = control::chooseServiceIdentity(settings);
    if (identity.step == control::IdentityChoice::Step::refuse) {
        platform::writeStandardError(programName + ": " + identity.refusal + "\n");
        return 2;
    }
    // Held before the switch of user (which may need root to make it), and from then on
    // reached through its descriptor alone.
    std::optional<platform::RuntimeDirectory> runtimeDirectory;
    if (const std::string refusal = platform::RuntimeDirectory::hold(
            settings.runtimeDirectory, runtimeDirectoryOwner(identity), runtimeDirectory);
        !refusal.empty()) {
        return refuseStart(programName, "runtime directory: " + refusal);
    }
    if (!control::takeServiceIdentity(identity)) {
        platform::writeStandardError(programName + ": cannot switch to the service's user\n");
        return 1;
    }
    return serve(settings, *runtimeDirectory, programName);
}
