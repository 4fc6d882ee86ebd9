// A one-line control-port client that runs as another user in a forked child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// The uid and gid of the unprivileged user the tests act as (nobody on Debian).
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherUsersGroup = 65534;

// One request line sent to address:port from a child process that runs as the given user
// and group: the whole reply until the far end closes (empty when it closes without one),
// or none when the child could not become that user, could not connect, or saw no close in
// time. Blocks until the child ends.
std::optional<std::string> exchangeAsUser(uid_t userId, gid_t groupId, std::uint16_t port,
                                          std::string_view request, const std::string& address = "127.0.0.1",
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The same from a child process that joins the network namespace of the given process.
std::optional<std::string> exchangeInNetworkOf(pid_t process, std::uint16_t port, std::string_view request,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testsupport
