// A one-line control-port client that runs as another user in a forked child.
#include "support/forked_client.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/forked_user.h"
#include "support/tcp_client.h"

namespace testsupport {

namespace {

// Makes a connection as another user or from another process's network namespace and returns the
// outcome as text. The switch happens in a forked child, so the test program keeps its own user
// and namespace. The child prepares itself, connects and writes the outcome to a pipe; the parent
// reads the pipe to its end and then collects the child. For TCP exchanges the exit status also
// decides whether the reply counts.
constexpr int kExchanged = 0;
constexpr int kFailed = 1;

template <typename Prepare>
int exchangeInChild(const Prepare& prepare, std::uint16_t port, std::string_view request,
                    const std::string& address, std::chrono::milliseconds timeout, int resultPipe) {
    // Must come before the client is made: a socket belongs to the network namespace it was
    // created in.
    if (!prepare()) {
        return kFailed;
    }
    TcpClient client(port, address);
    if (!client.connected() || !client.send(request)) {
        return kFailed;
    }
    const auto reply = client.readUntilClosed(timeout);
    return reply && writeAll(resultPipe, reply->data(), reply->size()) ? kExchanged : kFailed;
}

// Forks a child that prepares itself, then makes the exchange; the reply it passes back.
template <typename Prepare>
std::optional<std::string> forkedExchange(const Prepare& prepare, std::uint16_t port,
                                          std::string_view request, const std::string& address,
                                          std::chrono::milliseconds timeout) {
    int resultPipe[2];
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    // The child leaves through _exit, so the test program's exit handlers and buffered output
    // don't run a second time.
    if (child == 0) {
        ::close(resultPipe[0]);
        ::_exit(exchangeInChild(prepare, port, request, address, timeout, resultPipe[1]));
    }
    ::close(resultPipe[1]);
    // Read before waitpid: a child whose reply overfills the pipe would block in its write while
    // the parent waited for it. If fork failed, the only write end is closed by now and reading
    // ends at once.
    std::string reply = readAll(resultPipe[0]);
    ::close(resultPipe[0]);
    int status = 0;
    // A child that was killed or reported kFailed yields nullopt, even if part of a reply came
    // through.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != kExchanged) {
        return std::nullopt;
    }
    return reply;
}

bool joinNetworkNamespaceOf(pid_t process) {
    const std::string path = "/proc/" + std::to_string(process) + "/ns/net";
    const int space = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Moves only the calling thread, which after fork is the child's only one. If the process is
    // gone, the open fails and the result is false.
    return space >= 0 && ::setns(space, CLONE_NEWNET) == 0;
}

// Runs in the child: only system calls from here on. The outcome's text goes to the pipe.
void connectUnixInChild(const std::string& path, std::optional<uid_t> userId,
                        std::chrono::milliseconds timeout, int resultPipe) {
    const auto tell = [resultPipe](const char* outcome) {
        writeAll(resultPipe, outcome, std::strlen(outcome));
    };
    // The user's number serves as the group's number too.
    if (userId && !becomeUser(*userId, *userId)) {
        return tell("no such user");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most 107 characters into the 108-byte field; the zeroed rest ends the string.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0 ||
        ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Gives the symbolic name, such as "ECONNREFUSED", which doesn't depend on the locale;
        // null stands for an unknown number.
        const char* name = ::strerrorname_np(errno);
        return tell(name != nullptr ? name : "connect failed");
    }
    // Neither data nor an end of the stream within the timeout means that the other side holds the
    // connection open.
    if (!waitReadable(descriptor, static_cast<int>(timeout.count()))) {
        return tell("kept open");
    }
    char byte = 0;
    tell(::read(descriptor, &byte, 1) == 0 ? "closed" : "answered");
}

}  // namespace

std::string unixConnectionAsUser(const std::string& path, std::optional<uid_t> userId,
                                 std::chrono::milliseconds timeout) {
    int resultPipe[2];
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(resultPipe[0]);
        connectUnixInChild(path, userId, timeout, resultPipe[1]);
        ::_exit(0);
    }
    ::close(resultPipe[1]);
    std::string outcome = readAll(resultPipe[0]);
    ::close(resultPipe[0]);
    // After a failed fork `child` is -1, and waitpid(-1) would collect some other child of the
    // test program. The outcome is then an empty string.
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    return outcome;
}

std::optional<std::string> exchangeAsUser(uid_t userId, gid_t groupId, std::uint16_t port,
                                          std::string_view request, const std::string& address,
                                          std::chrono::milliseconds timeout) {
    return forkedExchange([&] { return becomeUser(userId, groupId); }, port, request, address, timeout);
}

std::optional<std::string> exchangeInNetworkOf(pid_t process, std::uint16_t port, std::string_view request,
                                               std::chrono::milliseconds timeout) {
    // The loopback address is that of the joined namespace, so this also reaches a service
    // listening only there.
    return forkedExchange([&] { return joinNetworkNamespaceOf(process); }, port, request, "127.0.0.1",
                          timeout);
}

}  // namespace testsupport
