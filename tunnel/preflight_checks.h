#pragma once

namespace tunnel {

// What a check made before a launch found.
enum class PreflightOutcome { passed, directoryMissing, programMissing, oldInstanceRunning };

// Whether the installation directory exists, is a directory and holds the program.
PreflightOutcome sanityCheck();

// Whether no tunnel process runs any more. Kills one that does (one signal at most), then
// looks again after each of two pauses; holds the caller for up to both pauses.
PreflightOutcome checkOldInstance();

// Whether a process with the tunnel program's command name runs.
bool isTunnelProcessRunning();

}  // namespace tunnel
