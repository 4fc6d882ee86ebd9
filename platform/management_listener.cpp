// Binds, guards and accepts on the private management socket; removes its path afterwards.
#include "platform/management_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/error_text.h"
#include "platform/run_loop.h"

namespace platform {

namespace {

// Only a socket left behind by an earlier launch is removed; anything else at the path is
// not the service's to delete.
std::string removeStaleSocket(const std::string& path) {
    struct stat status {};
    // lstat looks at the path itself, so a symbolic link is refused as not a socket even when it
    // leads to one. An empty result means that the path is free to bind.
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? std::string() : fmt::format("cannot examine {}: {}", path, errorText(errno));
    }
    if (!S_ISSOCK(status.st_mode)) {
        return fmt::format("{} exists and is not a socket", path);
    }
    // ENOENT here means the socket vanished after the lstat, which leaves the path just as free.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fmt::format("cannot remove the stale socket {}: {}", path, errorText(errno));
    }
    return {};
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::size_t ManagementListener::longestPath() {
    // One byte of sun_path is kept for the terminating NUL.
    return sizeof(sockaddr_un::sun_path) - 1;
}

ManagementListener::ManagementListener(std::string path, LogSink& log)
    : path_(std::move(path)), log_(log), acceptor_(mainRunLoop()) {}

ManagementListener::~ManagementListener() {
    close();
}

std::shared_ptr<ManagementListener> ManagementListener::open(const std::string& path, std::string& problem,
                                                             LogSink& log) {
    if (path.empty() || path.size() > longestPath()) {
        problem = fmt::format("the management socket path must hold 1 to {} bytes", longestPath());
        return nullptr;
    }
    // This has to come before the bind, which fails with EADDRINUSE on any existing path, even a
    // socket nobody listens on.
    if (problem = removeStaleSocket(path); !problem.empty()) {
        return nullptr;
    }
    std::shared_ptr<ManagementListener> listener(new ManagementListener(path, log));
    std::error_code error;
    auto& acceptor = listener->acceptor_;
    acceptor.open(asio::local::stream_protocol(), error);
    if (!error && !setCloseOnExec(acceptor.native_handle())) {
        error = std::error_code(errno, std::system_category());
    }
    if (!error) {
        acceptor.bind(asio::local::stream_protocol::endpoint(path), error);
    }
    if (!error) {
        // Set as soon as the bind has made the path: if listen then fails, the destructor's
        // close() removes it. After a failed bind it stays false, and whatever lies at the path is
        // left alone.
        listener->open_ = true;
        acceptor.listen(1, error);
    }
    if (error) {
        problem = fmt::format("cannot listen on {}: {}", path, error.message());
        return nullptr;
    }
    return listener;
}

void ManagementListener::acceptFrom(std::int32_t processId, Accepted accepted) {
    // The process and handler are stored before the first accept is started, since takeConnection
    // checks each client against them.
    expectedProcess_ = processId;
    accepted_ = std::move(accepted);
    acceptNext();
}

void ManagementListener::acceptNext() {
    // The weak pointer keeps a pending accept from holding the listener alive. open_ is checked as
    // well because an accept that had already completed may still be queued when close() runs.
    acceptor_.async_accept([weak = weak_from_this()](const std::error_code& error,
                                                     asio::local::stream_protocol::socket connection) {
        const auto self = weak.lock();
        if (!self || !self->open_ || error == asio::error::operation_aborted) {
            return;
        }
        if (!error) {
            self->takeConnection(std::move(connection));
        }
        // Still open after a refused client, so the wait goes on; once the tunnel's connection is
        // taken, close() has cleared open_ and the loop ends.
        if (self->open_) {
            self->acceptNext();
        }
    });
}

void ManagementListener::takeConnection(asio::local::stream_protocol::socket connection) {
    const auto peer = peerCredentials(connection.native_handle());
    // A peer whose credentials cannot be read counts as a stranger.
    const bool isOurTunnel = peer && peer->processId == expectedProcess_ && peer->userId == ::geteuid();
    if (!isOurTunnel) {
        // Only the first refusal is logged, so a client that keeps connecting cannot fill the log.
        if (!std::exchange(refusalLogged_, true)) {
            logf(log_, "management connection refused: made by process {} of user {}, not by the tunnel {}",
                 peer ? std::to_string(peer->processId) : "unknown",
                 peer ? std::to_string(peer->userId) : "unknown", expectedProcess_);
        }
        std::error_code ignored;
        connection.close(ignored);
        return;
    }
    auto socket = ManagementSocket::adopt(std::move(connection));
    // Closed before the handler runs, so no second client can get in; the accepted connection has
    // its own descriptor and stays open.
    close();
    if (auto accepted = std::exchange(accepted_, nullptr); accepted && socket) {
        accepted(std::move(socket));
    }
}

void ManagementListener::close() {
    // Only the first call after a bind does anything. The destructor's later call therefore cannot
    // unlink a socket that another listener has since bound at the same path.
    if (!std::exchange(open_, false)) {
        return;
    }
    std::error_code ignored;
    acceptor_.close(ignored);
    ::unlink(path_.c_str());
}

}  // namespace platform
