// Writing a reply line to a control client.
#include "control/send_response.h"

#include "platform/log.h"

#include <chrono>

namespace control {

// Pushes a reply out by alternating waits and possibly partial writes until all its bytes are
// sent, and turns the resulting bool into a log line.
bool sendResponse(platform::WriteStream& writeStream, std::string_view text, platform::Duration timeLimit) {
    // Cuts at the first NUL; without one, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    const auto bytes = reinterpret_cast<const std::byte*>(text.data());
    const std::size_t length = text.size();
    // One deadline covers all rounds, so partial writes do not extend the limit.
    const platform::Deadline deadline = std::chrono::steady_clock::now() + timeLimit;
    std::size_t sent = 0;
    while (sent < length) {
        if (!writeStream.waitUntilCanAcceptBytes(deadline)) {
            return false;
        }
        const long written = writeStream.write(bytes + sent, length - sent);
        if (written < 0) {
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

void logResponseOutcome(bool sent, std::string_view successLine) {
    platform::log(sent ? successLine : std::string_view("Failed to send response"));
}

}  // namespace control
