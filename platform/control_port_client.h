// The client's side of a control-port connection: connect, send a line, wait for the reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A TCP connection to the service's control port, closed when the object goes.
class ControlPortConnection {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        enum class Kind { line, closedWithoutLine, timedOut, failed };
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
    // Sends every byte. 0, or the error number.
    int send(std::string_view bytes);
    // Waits, without spinning, for one line, the peer's close or the deadline. While it
    // waits, calls onTick each time another tickInterval has passed since the call began.
    Reply receiveLine(Clock::time_point deadline, Clock::duration tickInterval,
                      const std::function<void(Clock::duration waited)>& onTick);

private:
    int descriptor_ = -1;
};

}  // namespace platform
