// Child-side steps for test helpers that act as another user.
#include "support/forked_user.h"

#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

// Lets a forked child change identity and pass bytes through descriptors. The group steps come
// before setuid(), because an ordinary user may no longer change groups.
bool becomeUser(uid_t userId, gid_t groupId) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(groupId) == 0 && ::setuid(userId) == 0;
}

bool writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        // A write may take less than asked: 4 of 10 bytes leaves 6 to send from offset 4.
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool waitReadable(int descriptor, int milliseconds) {
    pollfd entry{descriptor, POLLIN, 0};
    // A hang-up also counts as an event, so true can mean that the next read finds the end.
    return ::poll(&entry, 1, milliseconds) == 1;
}

std::string readAll(int descriptor) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace testsupport
