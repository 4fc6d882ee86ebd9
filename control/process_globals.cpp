/*
 * Gives the launch's and the watch's shared state its storage; both pointers start null.
 */
#include "control/process_globals.h"

namespace control {

std::shared_ptr<management::VPN_connection> currentConnection;
std::shared_ptr<platform::Timer> watchTimer;
std::int32_t watchTriesLeft = 9;

}  // namespace control
