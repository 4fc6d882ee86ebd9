// The service's file confinement at start: Landlock where the kernel offers it, a log line where not.
#pragma once

#include <string>

#include "platform/settings.h"

namespace control {

// Restricts the service, and so every tunnel program it launches, to the files it needs
// (landlock_rules.h has the list). Where the kernel has no Landlock it logs one line and
// goes on. An empty text when done (or not available), otherwise why the confinement cannot
// be applied, which the service must not start without.
std::string confineFiles(const platform::Settings& settings);

}  // namespace control
