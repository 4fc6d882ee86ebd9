// A stand-in for the service's control port that gives one fixed answer to one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

// Listens on a free port of 127.0.0.1, accepts one connection, reads its request line and
// writes `reply` (or, with none, writes nothing), then closes the connection at once, or
// only when the object goes when holdOpen is set.
class CannedReplyServer {
public:
    CannedReplyServer(std::optional<std::string> reply, bool holdOpen = false);
    ~CannedReplyServer();
    CannedReplyServer(const CannedReplyServer&) = delete;
    CannedReplyServer& operator=(const CannedReplyServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The request line received (complete once the client has finished).
    std::string request();

private:
    void serve();

    std::optional<std::string> reply_;
    bool holdOpen_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

}  // namespace testsupport
