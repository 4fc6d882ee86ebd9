// ForkedListener: a listener run as another user, to stand in for a stranger's port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// A listener in a child process that runs as another user: the child switches to the
// given user and group id, listens on 127.0.0.1 (on the given port, or a free one), accepts one connection
// and records what arrives on it until the other side closes (or a few seconds pass).
// With an accept delay, a connection waits that long in the listener's queue before it is
// accepted, as a peer that holds back its accept would leave it.
// Forking needs nothing from the run loop, so the parent can drive it meanwhile.
class ForkedListener {
public:
    explicit ForkedListener(uid_t userId,
                            std::chrono::milliseconds acceptDelay = std::chrono::milliseconds(0),
                            std::uint16_t port = 0);
    ~ForkedListener();
    ForkedListener(const ForkedListener&) = delete;
    ForkedListener& operator=(const ForkedListener&) = delete;

    // False when the child could not switch user or listen; then portTaken() tells whether
    // the port was held by someone else.
    bool ready() const { return port_ != 0; }
    bool portTaken() const { return portTaken_; }
    std::uint16_t port() const { return port_; }

    // Waits for the child to end and returns every byte the connection brought.
    std::string bytesReceived();

private:
    pid_t child_ = -1;
    int resultPipe_ = -1;
    std::uint16_t port_ = 0;
    bool portTaken_ = false;
};

}  // namespace testsupport
