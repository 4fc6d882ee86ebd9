// The client's side of a control-port connection: connect, learn who holds the port, send a line, wait for
// the reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A TCP connection to the service's control port, closed when the object goes.
class ControlPortConnection {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        enum class Kind { line, closedWithoutLine, timedOut, interrupted, failed };
        Kind kind;
        std::string line;  // up to and including the newline, for `line`
        int error = 0;     // the error number, for `failed`
    };

    ControlPortConnection() = default;
    ~ControlPortConnection();
    ControlPortConnection(const ControlPortConnection&) = delete;
    ControlPortConnection& operator=(const ControlPortConnection&) = delete;

    // Connects to address:port (IPv4). 0, or the error number (ECONNREFUSED when nothing listens).
    int open(const std::string& address, std::uint16_t port);
    // The user ids holding the far end: the owner of the socket that took this connection,
    // then the owner of every listener on the port's address (a listener that has not yet
    // accepted the connection may make the kernel report it as root's). Empty when the
    // kernel cannot tell.
    std::vector<std::uint32_t> holderUserIds() const;
    // Sends every byte. 0, or the error number.
    int send(std::string_view bytes);
    // Waits, without spinning, for one line, the peer's close, the deadline or, when
    // interruptDescriptor is not negative, that descriptor turning readable. While it waits,
    // calls onTick each time another tickInterval has passed since the call began. Bytes
    // received before an interruption or a timeout are kept for the next call.
    Reply receiveLine(Clock::time_point deadline, Clock::duration tickInterval,
                      const std::function<void(Clock::duration waited)>& onTick,
                      int interruptDescriptor = -1);

private:
    enum class Wait { connection, interrupt, timedOut, failed };
    Wait waitForInput(Clock::time_point until, int interruptDescriptor) const;

    int descriptor_ = -1;
    std::string received_;
};

}  // namespace platform
