// Client connections waiting to read or write, watched by the run loop as one set.
#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// The client connections that wait for bytes or for room to write, in one epoll set of their
// own that the main run loop watches as one descriptor. A waiting client costs the run loop no
// registration, timer or buffer of its own, so that a crowd of idle clients leaves nothing
// behind once it has gone.
class ClientReadiness {
public:
    // The set of the main run loop.
    static ClientReadiness& ofMainRunLoop();

    // Calls `onReady` once, on the main run loop, when the descriptor is ready for `events`
    // (EPOLLIN, EPOLLOUT) or its connection has failed or hung up; what it holds is kept
    // until then or until the descriptor is forgotten. False when the descriptor cannot be
    // watched.
    bool awaitOnce(int descriptor, std::uint32_t events, std::function<void()> onReady);
    // No more telling for the descriptor; to be called before it is closed.
    void forget(int descriptor);

private:
    ClientReadiness();
    void watch();
    void tellReady();

    int set_;
    asio::posix::stream_descriptor setOnRunLoop_;
    std::vector<std::function<void()>> waiting_;  // by descriptor
    std::size_t waitingCount_ = 0;
    bool watching_ = false;
};

}  // namespace platform
