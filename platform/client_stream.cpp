// The read and write halves of a client socket, over a descriptor they do not own.
#include "platform/client_stream.h"

#include "platform/descriptor.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace platform {

// Sends to a client without blocking: a caller waits here for room, then calls write, and repeats
// while bytes remain. Both refuse until the stream is opened, and createStreamPair hands its
// streams out unopened.
bool WriteStream::waitUntilCanAcceptBytes(Deadline deadline) {
    return open_ && waitUntilReady(descriptor_, POLLOUT, deadline) == Readiness::ready;
}

long WriteStream::write(const std::byte* bytes, std::size_t count) {
    if (!open_) {
        return -1;
    }
    for (;;) {
        const ssize_t written = ::send(descriptor_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written >= 0) {
            return static_cast<long>(written);
        }
        // A full send buffer is no failure: 0 tells the caller to wait for room again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

std::optional<StreamPair> createStreamPair(int descriptor) {
    int type = 0;
    socklen_t length = sizeof(type);
    // The call fails on a descriptor that is no socket, and the type turns datagram sockets away.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }
    return StreamPair{std::make_shared<ReadStream>(), std::make_shared<WriteStream>(descriptor)};
}

}  // namespace platform
