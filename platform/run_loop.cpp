// The main thread's one Asio run loop.
#include "platform/run_loop.h"

namespace platform {

asio::io_context& mainRunLoop() {
    static asio::io_context loop(1);
    return loop;
}

}  // namespace platform
