// A one-connection TCP server thread that answers with a fixed line.
#include "support/canned_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

CannedReplyServer::CannedReplyServer(std::optional<std::string> reply, bool holdOpen)
    : reply_(std::move(reply)), holdOpen_(holdOpen) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

CannedReplyServer::~CannedReplyServer() {
    ::close(stopPipe_[1]);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(stopPipe_[0]);
    ::close(listener_);
}

std::string CannedReplyServer::request() {
    if (thread_.joinable() && !holdOpen_) {
        thread_.join();
    }
    return request_;
}

void CannedReplyServer::serve() {
    // Until the object goes: a poll on the connection (or listener) and the stop pipe.
    const auto waitFor = [this](int descriptor) {
        pollfd entries[2] = {{descriptor, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        return ::poll(entries, 2, -1) > 0 && (entries[0].revents & (POLLIN | POLLHUP)) != 0;
    };
    if (!waitFor(listener_)) {
        return;
    }
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char byte = 0;
    while (request_.find('\n') == std::string::npos && waitFor(connection) && ::read(connection, &byte, 1) == 1) {
        request_ += byte;
    }
    if (reply_) {
        ::send(connection, reply_->data(), reply_->size(), MSG_NOSIGNAL);
    }
    if (holdOpen_) {
        waitFor(stopPipe_[0]);
    }
    ::close(connection);
}

}  // namespace testsupport
