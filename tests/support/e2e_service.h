#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// "CONNECT~~~~logonname=USER~~~~pass=PASSWORD~~~~comdline=HEAD~~\n"
std::string connectRequest(std::string_view user, std::string_view password, std::string_view head);

// The countdown values that the daemon's watch ticks have logged so far, in order.
std::vector<int> watchTickValues(const std::string& daemonLog);

// The countdown of a whole watch: 9, 8, ..., 0, -1.
std::vector<int> fullWatchCountdown();

// ISO Latin-1 bytes of a UTF-8 text whose characters all lie below U+0100.
std::string latin1FromUtf8(std::string_view utf8);

}  // namespace testsupport
