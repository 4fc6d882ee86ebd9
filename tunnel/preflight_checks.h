#pragma once

#include <string>

namespace tunnel {

// The checks made before a launch. A failing check stores its error code in `errorCode`
// ("VPN_DIRECTORY_NOT_EXIST", "VPN_PROGRAM_NOT_EXIST", "VPN_OLD_INSTANCE_RUNNING"); a
// passing one leaves it as it was.

// Whether the installation directory exists, is a directory and holds the program.
bool sanityCheck(std::string& errorCode);

// Whether no tunnel process runs any more. Kills one that does (one signal at most), then
// looks again after each of two pauses; holds the caller for up to both pauses.
bool checkOldInstance(std::string& errorCode);

// Whether a process with the tunnel program's command name runs.
bool isTunnelProcessRunning();

}  // namespace tunnel
