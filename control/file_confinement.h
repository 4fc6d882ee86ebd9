// The service's file confinement at start: Landlock where the kernel offers it, a log line where not.
#pragma once

#include "platform/settings.h"

namespace control {

// Restricts the service, and so every tunnel program it launches, to the files it needs
// (landlock_rules.h has the list). Where the kernel has no Landlock it logs one line and
// goes on; false (logged) when Landlock is there but the confinement cannot be applied.
bool confineFiles(const platform::Settings& settings);

}  // namespace control
