// A TCP server thread that answers each request word with a fixed line.
#include "support/canned_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {

// Serves one connection at a time on a loopback port: a thread accepts, reads a line, looks up the
// text before its first '~' or newline, and sends the reply stored for it. An answer can also hold
// its connection open or end the listening. The recorded requests are shared with the caller's
// thread under mutex_, and closing the stop pipe's write end wakes the thread wherever it polls.
std::string firstWord(const std::string& line) {
    return line.substr(0, line.find_first_of("~\n"));
}

}  // namespace

CannedReplyServer::CannedReplyServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen");
    }
    // The bind asked for port 0; getsockname has since filled in the port the kernel chose.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

CannedReplyServer::~CannedReplyServer() {
    ::close(stopPipe_[1]);
    // The join comes before the listener is closed, since the thread still polls it until it sees
    // the stop pipe close.
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(stopPipe_[0]);
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

std::vector<std::string> CannedReplyServer::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> CannedReplyServer::requestWords() {
    std::vector<std::string> words;
    for (const std::string& line : requests()) {
        words.push_back(firstWord(line));
    }
    return words;
}

bool CannedReplyServer::answer(int connection, std::vector<int>& held) {
    std::string request;
    char byte = 0;
    pollfd entries[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Stops at a newline, after five seconds of silence, on a stop or at the end of the stream; a
    // partial line is still looked up and recorded.
    while (request.find('\n') == std::string::npos && ::poll(entries, 2, 5000) > 0 &&
           entries[1].revents == 0 && ::read(connection, &byte, 1) == 1) {
        request += byte;
    }
    const auto found = answers_.find(firstWord(request));
    {
        // Recorded before the reply goes out, so a client that has its reply will find its request
        // listed.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (found != answers_.end() && found->second.reply) {
        ::send(connection, found->second.reply->data(), found->second.reply->size(), MSG_NOSIGNAL);
    }
    if (found != answers_.end() && found->second.holdOpen) {
        held.push_back(connection);
    } else {
        ::close(connection);
    }
    return found != answers_.end() && found->second.thenStopListening;
}

void CannedReplyServer::serve() {
    std::vector<int> held;
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) {
            break;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The -1 left behind keeps the destructor from closing the listener again.
        if (connection >= 0 && answer(connection, held)) {
            ::close(std::exchange(listener_, -1));
            break;
        }
    }
    // Held connections last until the loop ends, which an answer that stops the listening also
    // brings about.
    for (const int connection : held) {
        ::close(connection);
    }
}

}  // namespace testsupport
