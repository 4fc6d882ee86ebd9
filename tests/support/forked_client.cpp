// A one-line control-port client that runs as another user in a forked child.
#include "support/forked_client.h"

#include "support/forked_user.h"
#include "support/tcp_client.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kExchanged = 0;
constexpr int kFailed = 1;

int exchangeInChild(uid_t userId, gid_t groupId, std::uint16_t port, std::string_view request,
                    const std::string& address, std::chrono::milliseconds timeout, int resultPipe) {
    if (!becomeUser(userId, groupId)) {
        return kFailed;
    }
    TcpClient client(port, address);
    if (!client.connected() || !client.send(request)) {
        return kFailed;
    }
    const auto reply = client.readUntilClosed(timeout);
    return reply && writeAll(resultPipe, reply->data(), reply->size()) ? kExchanged : kFailed;
}

}  // namespace

std::optional<std::string> exchangeAsUser(uid_t userId, gid_t groupId, std::uint16_t port, std::string_view request,
                                          const std::string& address, std::chrono::milliseconds timeout) {
    int resultPipe[2];
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(resultPipe[0]);
        ::_exit(exchangeInChild(userId, groupId, port, request, address, timeout, resultPipe[1]));
    }
    ::close(resultPipe[1]);
    std::string reply = readAll(resultPipe[0]);
    ::close(resultPipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != kExchanged) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace testsupport
