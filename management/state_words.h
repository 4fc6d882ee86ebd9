#pragma once

#include <string_view>

namespace management {

// True for one of the 13 state names OpenVPN reports that this client follows
// (compared exactly, case-sensitively).
bool isStateWord(std::string_view word);

}  // namespace management
