// Whether systemd manages this system's services, so that the service's log is in its journal.
#pragma once

namespace platform {

// True when the system was booted with systemd (its runtime directory /run/systemd/system
// exists, as sd_booted(3) tells it).
bool bootedWithSystemd();

}  // namespace platform
