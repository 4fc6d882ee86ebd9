// Client connections waiting to read or write, watched by the run loop as one set.
#include "platform/client_readiness.h"

#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/run_loop.h"

namespace platform {

ClientReadiness& ClientReadiness::ofMainRunLoop() {
    static ClientReadiness readiness;
    return readiness;
}

ClientReadiness::ClientReadiness() : set_(::epoll_create1(EPOLL_CLOEXEC)), setOnRunLoop_(mainRunLoop()) {
    std::error_code ignored;
    setOnRunLoop_.assign(set_, ignored);  // it owns the set's descriptor from here on
}

bool ClientReadiness::awaitOnce(int descriptor, std::uint32_t events, std::function<void()> onReady) {
    if (descriptor < 0) {
        return false;
    }
    epoll_event event{};
    event.events = events | EPOLLONESHOT | EPOLLRDHUP;
    event.data.fd = descriptor;
    // Added the first time; then in the set, told once and waiting to be armed again.
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, descriptor, &event) != 0 &&
        (errno != EEXIST || ::epoll_ctl(set_, EPOLL_CTL_MOD, descriptor, &event) != 0)) {
        return false;
    }
    const auto slot = static_cast<std::size_t>(descriptor);
    if (slot >= waiting_.size()) {
        waiting_.resize(slot + 1);
    }
    if (!waiting_[slot]) {
        ++waitingCount_;
    }
    waiting_[slot] = std::move(onReady);
    watch();
    return true;
}

// The close that follows takes the descriptor out of the set.
void ClientReadiness::forget(int descriptor) {
    const auto slot = static_cast<std::size_t>(descriptor);
    if (descriptor < 0 || slot >= waiting_.size() || !std::exchange(waiting_[slot], nullptr)) {
        return;
    }
    if (--waitingCount_ == 0) {  // after a crowd, the table shrinks back
        waiting_ = {};
    }
}

void ClientReadiness::watch() {
    if (watching_ || waitingCount_ == 0) {
        return;
    }
    watching_ = true;
    setOnRunLoop_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
        watching_ = false;
        if (!error) {
            tellReady();
        }
        watch();
    });
}

// Tells the handlers of the descriptors that are ready now. A handler told may close other
// clients of the same batch; those are looked up only when their turn comes.
void ClientReadiness::tellReady() {
    std::array<epoll_event, 64> events;
    const int count = ::epoll_wait(set_, events.data(), static_cast<int>(events.size()), 0);
    for (int index = 0; index < count; ++index) {
        const auto slot = static_cast<std::size_t>(events[static_cast<std::size_t>(index)].data.fd);
        if (slot >= waiting_.size() || !waiting_[slot]) {
            continue;
        }
        const std::function<void()> onReady = std::exchange(waiting_[slot], nullptr);
        if (--waitingCount_ == 0) {
            waiting_ = {};
        }
        onReady();
    }
}

}  // namespace platform
