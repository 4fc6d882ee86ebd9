#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace management {
class VPN_connection;
}
namespace platform {
class Timer;
}

namespace control {

// What the latest CONNECT leaves for the launch and the watch. These live
// for the whole process and are only ever replaced, all on the run loop's thread.
extern std::shared_ptr<management::VPN_connection> currentConnection;
extern std::shared_ptr<platform::Timer> watchTimer;
extern std::int32_t watchTriesLeft;

}  // namespace control
