#pragma once

#include "control/client_connection.h"

#include <cstdint>

namespace platform {
class Timer;
}

namespace control {

// What a watch timer carries: the client connection that waits for its deferred reply.
struct WatchRecord {
    std::int64_t sock;
    std::shared_ptr<platform::ReadStream> readStream;
    std::shared_ptr<platform::WriteStream> writeStream;
};

// Hands a CONNECT's open client connection to a repeating timer that answers it once the
// tunnel is up, or with the failure reply when the tunnel has ended or the countdown has
// run out; the failure reply also ends the tunnel. A watch still pending is closed first,
// without a reply.
void startWatch(const ClientConnection& client);

// Ends a pending watch that a newer CONNECT replaces: its client is closed without a reply
// and its tunnel is ended. Does nothing when no watch is pending.
void endPendingWatch();

// Answers a pending watch with the failure reply now, and ends its tunnel.
void answerPendingWatchWithFailure();

class MyObject {
public:
    MyObject() = delete;
    // One tick of the watch.
    static void check_connection(platform::Timer& timer);
};

}  // namespace control
