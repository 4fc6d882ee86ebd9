// What is checked before a launch, and whether the tunnel process runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/log.h"

namespace platform {
class RunningChild;
struct Settings;
}  // namespace platform

namespace tunnel {

// What a check made before a launch found.
enum class PreflightOutcome {
    passed,
    directoryMissing,        // the installation directory is missing, or not a directory
    directoryNotRootsAlone,  // someone other than root could change the installation directory
    directoryUnreadable,     // the service's user may not reach or enter it
    programMissing,
    programNotRootsAlone,  // someone other than root could change the program
    programNotExecutable,  // the service's user may not run it
    oldInstanceRunning
};

// Why a check failed: what it found, and its cause in words (which entry, its owner and mode,
// which user may not read or run what), fit for DETAIL's reason and the client's sentence.
struct PreflightFailure {
    PreflightOutcome outcome;
    std::string reason;

    bool operator==(const PreflightFailure&) const = default;
};

// The tunnel process the service launched (in this run or, recorded, in an earlier one), or none.
using TunnelProcess = std::shared_ptr<platform::RunningChild>;

// Whether the installation directory exists, is a directory the service's user may enter and
// holds the program, whether root alone can change the directory and the program (a link's
// target included) — what the service starts must be root's choice, whichever user the
// service runs as — and whether the service's user may run the program. None when all holds;
// otherwise the first failure, also logged (to the given sink).
std::optional<PreflightFailure> sanityCheck(const platform::Settings& settings,
                                            platform::LogSink& log = platform::systemLog());

// Whether the tunnel process no longer runs. Kills it when it does (one signal at most),
// then calls `done` with the outcome as soon as the process has ended, or when the time limit
// of the settings has passed without its end (a timer on the run loop). Calls
// `done` before it returns when no tunnel process runs. No other process is looked at.
void checkOldInstance(const platform::Settings& settings, const TunnelProcess& tunnel,
                      std::function<void(PreflightOutcome)> done,
                      platform::LogSink& log = platform::systemLog());

// Whether the tunnel process runs; reads no process table.
bool isTunnelProcessRunning(const TunnelProcess& tunnel);

}  // namespace tunnel
