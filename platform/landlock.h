// Landlock, the kernel's file confinement: probing its ABI and restricting the service to rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/landlock_rules.h"

namespace platform::landlock {

// The Landlock ABI version the kernel offers; 0 where the kernel has no Landlock or it is
// disabled (not among the active security modules).
int abiVersion();

// The directory that the file /etc/resolv.conf leads to, when that lies outside /etc;
// none otherwise.
std::optional<std::string> resolverDirectory();

struct Confinement {
    bool applied = false;
    std::vector<std::string> skippedPaths;  // rules for paths this machine does not have
    std::string failure;                    // why it was not applied
};

// Restricts the calling process, and everything it starts from then on, to the ruleset:
// sets no_new_privs (unless set already), then restricts itself. A rule whose path does not
// exist is skipped. Irreversible. Call it while the process has one thread only: the kernel
// restricts the calling thread, and threads started later inherit it.
Confinement restrictSelf(const Ruleset& ruleset);

}  // namespace platform::landlock
