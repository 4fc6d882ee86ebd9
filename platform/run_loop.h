// The main run loop, on which every handler of the service runs, and posting work to it.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <utility>

namespace platform {

// The main thread's run loop. Every handler of the service runs on it, one at a time.
asio::io_context& mainRunLoop();

// Queues a call to run on a later pass of the main run loop, after the current handler
// has returned. Calls posted one after another run in the order of posting.
template <typename Call>
void postToMainRunLoop(Call&& call) {
    asio::post(mainRunLoop(), std::forward<Call>(call));
}

}  // namespace platform
