// A listener in a forked child that runs as another user and records what arrives.
#include "support/forked_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/forked_user.h"

namespace testsupport {

namespace {

// Forks a child that listens on loopback under another uid and reports back over two pipes. The
// port pipe carries the bound port once, as raw bytes; if it closes without them, the setup
// failed. The result pipe carries what the accepted connection brings and ends when the child
// exits. The constructor blocks until the port is known or the child has given up, and
// bytesReceived() blocks until the child is done.
constexpr int kChildWaitMilliseconds = 10000;
constexpr int kPortTaken = 6;

// Runs in the child: only system calls from here on.
int listenAs(uid_t userId, std::chrono::milliseconds acceptDelay, std::uint16_t wantedPort, int portPipe,
             int resultPipe) {
    if (!becomeUser(userId, userId)) {
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wantedPort);
    socklen_t length = sizeof(address);
    if (listener < 0) {
        return 3;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return errno == EADDRINUSE ? kPortTaken : 3;
    }
    if (::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 3;
    }
    // A wanted port of 0 lets the kernel pick one, so the number comes from getsockname(), not
    // from the argument.
    const std::uint16_t port = ntohs(address.sin_port);
    if (!writeAll(portPipe, reinterpret_cast<const char*>(&port), sizeof(port))) {
        return 4;
    }
    ::close(portPipe);
    if (!waitReadable(listener, kChildWaitMilliseconds)) {
        return 5;
    }
    // Split into seconds and nanoseconds: 2500 ms becomes 2 s and 500 * 1000000 = 500000000 ns.
    const timespec delay{static_cast<time_t>(acceptDelay.count() / 1000),
                         static_cast<long>(acceptDelay.count() % 1000) * 1000000L};
    ::nanosleep(&delay, nullptr);
    const int connection = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    while (connection >= 0 && waitReadable(connection, kChildWaitMilliseconds)) {
        const ssize_t count = ::read(connection, buffer, sizeof(buffer));
        if (count <= 0 || !writeAll(resultPipe, buffer, static_cast<std::size_t>(count))) {
            break;
        }
    }
    return 0;
}

}  // namespace

ForkedListener::ForkedListener(uid_t userId, std::chrono::milliseconds acceptDelay, std::uint16_t port) {
    int portPipe[2];
    int resultPipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
        ::close(portPipe[0]);
        ::close(portPipe[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(portPipe[0]);
        ::close(resultPipe[0]);
        ::_exit(listenAs(userId, acceptDelay, port, portPipe[1], resultPipe[1]));
    }
    ::close(portPipe[1]);
    ::close(resultPipe[1]);
    resultPipe_ = resultPipe[0];
    std::uint16_t listening = 0;
    // The parent has closed its own write end by now, so a child that exits early gives end of
    // file here, not an endless read.
    if (child_ > 0 &&
        ::read(portPipe[0], &listening, sizeof(listening)) == static_cast<ssize_t>(sizeof(listening))) {
        port_ = listening;
    }
    ::close(portPipe[0]);
    // Without a port the child is already ending: its exit status tells why, and -1 keeps the
    // destructor from signalling a reaped pid.
    if (port_ == 0 && child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
        portTaken_ = WIFEXITED(status) && WEXITSTATUS(status) == kPortTaken;
        child_ = -1;
    }
}

ForkedListener::~ForkedListener() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (resultPipe_ >= 0) {
        ::close(resultPipe_);
    }
}

std::string ForkedListener::bytesReceived() {
    // Read before waiting: a child blocked on a full pipe would never exit.
    std::string bytes = readAll(resultPipe_);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
    return bytes;
}

}  // namespace testsupport
