// Applies the service's Landlock rules at start and logs what they cover.
#include "control/file_confinement.h"

#include <fmt/format.h>

#include "platform/landlock.h"
#include "platform/log.h"

namespace control {

// Asks the kernel for its Landlock ABI, builds rules to suit it for the installation, runtime and
// resolver directories, and restricts the process, which cannot be undone.
std::string confineFiles(const platform::Settings& settings) {
    namespace landlock = platform::landlock;
    const int abi = landlock::abiVersion();
    if (abi == 0) {
        platform::log("Landlock is not available in this kernel: files are not confined");
        return "";
    }
    const landlock::Ruleset ruleset = landlock::confinementRuleset(
        abi, {settings.installDirectory, settings.runtimeDirectory, landlock::resolverDirectory()});
    const landlock::Confinement confinement = landlock::restrictSelf(ruleset);
    // Landlock exists here but the rules did not take hold: the non-empty text makes serve() in
    // main.cpp give up before run().
    if (!confinement.applied) {
        return fmt::format("cannot confine files with Landlock (ABI {}): {}", abi, confinement.failure);
    }
    platform::logf("files confined by Landlock ABI {}: writes only in {}", abi, settings.runtimeDirectory);
    // ruleset.rules still lists the rules that were left out; the second loop names those.
    if (platform::debugEnabled()) {
        for (const landlock::PathRule& rule : ruleset.rules) {
            platform::logf("Landlock rule {}: {}", rule.path, landlock::describeAccess(rule.access));
        }
        for (const std::string& path : confinement.skippedPaths) {
            platform::logf("Landlock rule for {} left out: not on this machine", path);
        }
    }
    return "";
}

}  // namespace control
