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

// What a child process meets when it connects to the Unix socket at `path`, as the given user
// (as this process's user without one): "closed" when the far end closed the connection
// without a byte, "answered" when bytes came, "kept open" when neither happened within the
// timeout, the error's name (such as "EACCES") when the connection failed, and "no such user"
// when the child could not become that user.
std::string unixConnectionAsUser(const std::string& path, std::optional<uid_t> userId,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
