// A stand-in for the service's control port that gives a fixed answer to each request word.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Listens on a free port of 127.0.0.1 and takes connection after connection until the object
// goes. Of each it reads the request line and answers by the line's first word (CONNECT,
// DISCONNECT, STATUS, DETAIL, ...): writes the answer's reply (none: nothing) and closes the
// connection at once, or keeps it open while the object lives when holdOpen is set. A word
// without an answer is closed without a reply.
class CannedReplyServer {
public:
    struct Answer {
        std::optional<std::string> reply;
        bool holdOpen = false;
        bool thenStopListening = false;  // the port closes after this answer, as a stopping service's does
    };

    explicit CannedReplyServer(std::map<std::string, Answer> answers);
    ~CannedReplyServer();
    CannedReplyServer(const CannedReplyServer&) = delete;
    CannedReplyServer& operator=(const CannedReplyServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The request lines received so far, in the order their connections came.
    std::vector<std::string> requests();
    // The first word of each of them.
    std::vector<std::string> requestWords();

private:
    void serve();
    // Whether the port is to close after this answer.
    bool answer(int connection, std::vector<int>& held);

    std::map<std::string, Answer> answers_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace testsupport
