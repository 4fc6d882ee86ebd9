// Steps a forked child takes to act as another user, and the pipe plumbing around it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace testsupport {

// Steps a forked child takes to act as another user, and the pipe plumbing around it.
// Only system calls, so that they are safe in a child of a process with threads.

// Drops every supplementary group, then takes the group id and the user id.
bool becomeUser(uid_t userId, gid_t groupId);
bool writeAll(int descriptor, const char* bytes, std::size_t count);
// Whether the descriptor turns readable within the given time.
bool waitReadable(int descriptor, int milliseconds);
// Every byte until the writer closes.
std::string readAll(int descriptor);

}  // namespace testsupport
