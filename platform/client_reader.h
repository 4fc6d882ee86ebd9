// Gathers what an accepted client sends, on the main run loop, within a time limit.
#pragma once

#include "platform/settings.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// Why a client's reading ended.
enum class ReadEnd {
    stopped,      // the piece handler wanted no more
    endOfStream,  // the client closed its sending side first
    timedOut,     // the time limit passed first
    failed,       // a read failed
};

// Reads one client's descriptor as its bytes arrive, without holding the run loop, until the
// piece handler wants no more, the client closes, a read fails or the time limit has passed.
// Bytes that were already there when the time limit passed still count, even if the run
// loop was busy when they came. Many readers run side by side; each keeps itself alive on the
// run loop until it has ended. The descriptor stays the caller's: it is handed back, in
// blocking mode and no longer watched by the run loop, before the end handler is called.
class ClientReader : public std::enable_shared_from_this<ClientReader> {
public:
    // Takes one piece received; returns how many more bytes to read at most (0: enough).
    using PieceHandler = std::function<std::size_t(std::string_view piece)>;
    using EndHandler = std::function<void(ReadEnd)>;

    // Starts reading at most `room` bytes first.
    static void start(int descriptor, std::size_t room, Duration timeLimit, PieceHandler onPiece, EndHandler onEnd);

    ClientReader(const ClientReader&) = delete;
    ClientReader& operator=(const ClientReader&) = delete;

private:
    ClientReader(int descriptor, std::size_t room, PieceHandler onPiece, EndHandler onEnd);
    void readNext();
    void onRead(const std::error_code& error, std::size_t count);
    void onTimeLimit(const std::error_code& error);
    void readWhatIsThere();
    asio::mutable_buffer readSpace();
    bool takePiece(std::size_t count);
    void finish(ReadEnd end);

    asio::posix::stream_descriptor stream_;
    asio::steady_timer timeLimit_;
    std::vector<char> buffer_;
    std::size_t room_;
    PieceHandler onPiece_;
    EndHandler onEnd_;
    bool timeLimitPassed_ = false;
    bool finished_ = false;
};

}  // namespace platform
