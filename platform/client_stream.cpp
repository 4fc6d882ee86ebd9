#include "platform/client_stream.h"

#include "platform/descriptor.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace platform {

StreamRead ReadStream::read(std::byte* buffer, std::size_t maximum, Deadline deadline) {
    if (!open_) {
        return {StreamRead::Kind::failed, -1};
    }
    for (;;) {
        switch (waitUntilReady(descriptor_, POLLIN, deadline)) {
        case Readiness::timedOut:
            return {StreamRead::Kind::timedOut, 0};
        case Readiness::failed:
            return {StreamRead::Kind::failed, -1};
        case Readiness::ready:
            break;
        }
        const ssize_t count = ::recv(descriptor_, buffer, maximum, MSG_DONTWAIT);
        if (count > 0) {
            return {StreamRead::Kind::bytes, static_cast<long>(count)};
        }
        if (count == 0) {
            return {StreamRead::Kind::endOfStream, 0};
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return {StreamRead::Kind::failed, -1};
        }
    }
}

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
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }
    return StreamPair{std::make_shared<ReadStream>(descriptor), std::make_shared<WriteStream>(descriptor)};
}

}  // namespace platform
