// The state words OpenVPN reports that this client follows, and their names.
#pragma once

#include <optional>
#include <string_view>

namespace management {

// The 13 states OpenVPN reports that this client follows; state_words.cpp keeps their names
// in this order.
enum class StateWord {
    addRoutes,
    assignIp,
    auth,
    connected,
    connecting,
    exiting,
    getConfig,
    reconnecting,
    resolve,
    sleep,
    tcpConnect,
    udpConnect,
    wait,
};

// The state OpenVPN reports under this name (compared exactly, case-sensitively), or none.
std::optional<StateWord> stateWordNamed(std::string_view name);

// The name as OpenVPN reports it, e.g. "CONNECTED": for replies and the log.
std::string_view stateWordText(StateWord word);

}  // namespace management
