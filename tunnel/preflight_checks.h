// What is checked before a launch, and whether a tunnel process runs.
#pragma once

namespace platform {
struct Settings;
}

namespace tunnel {

// What a check made before a launch found.
enum class PreflightOutcome {
    passed,
    directoryMissing,
    directoryNotRootsAlone,  // someone other than root could change the installation directory
    programMissing,
    programNotRootsAlone,  // someone other than root could change the program
    oldInstanceRunning
};

// Whether the installation directory exists, is a directory and holds the program, and
// whether root alone can change the directory and the program (a link's target included):
// what the service starts must be root's choice, whichever user the service runs as.
PreflightOutcome sanityCheck(const platform::Settings& settings);

// Whether no tunnel process runs any more. Kills one that does (one signal at most), then
// looks again after each of two pauses; holds the caller for up to both pauses.
PreflightOutcome checkOldInstance(const platform::Settings& settings);

// Whether a process with the tunnel program's command name runs.
bool isTunnelProcessRunning(const platform::Settings& settings);

}  // namespace tunnel
