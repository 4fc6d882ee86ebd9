// An accepted client connection, owned from accept to close: its request read, one reply written.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/client_readiness.h"
#include "platform/settings.h"
#include "platform/socket_diag.h"

namespace platform {

// The two ends of an accepted TCP connection, as the accept gave them.
struct TcpEnds {
    asio::ip::tcp::endpoint own;
    asio::ip::tcp::endpoint peer;
};

// Why a client's reading ended.
enum class ReadEnd {
    stopped,      // the piece handler wanted no more
    endOfStream,  // the client closed its sending side first
    timedOut,     // the time limit passed first
    failed,       // a read failed
};

// An accepted client connection on the main run loop. It owns the socket from accept to
// close; nothing else closes it. Reading and writing never hold the run loop: the request is
// read as its bytes arrive, within a time limit, and the one reply is written in the
// background within a time limit of its own, after which the socket is closed. Many run side
// by side; each keeps itself alive on the run loop while an operation is under way. Once the
// request has been read nothing more is read, so a client that closes its sending side after
// its request (a half-close) still gets its reply.
//
// What a client has sent is read, and a reply the socket can take is written, at once: only a
// client that makes the service wait joins the waiting clients (ClientReadiness) and gets a
// timer. Bytes are read into one buffer shared by all clients and handed on at once, so a
// waiting client holds no buffer of its own; a request may hold a password, so the bytes are
// overwritten there as soon as they have been handed on.
class ClientSocket : public std::enable_shared_from_this<ClientSocket> {
public:
    // Takes one piece received; returns how many more bytes to read at most (0: enough).
    using PieceHandler = std::function<std::size_t(std::string_view piece)>;
    using EndHandler = std::function<void(ReadEnd)>;
    // Whether every byte of the reply went out within the time limit.
    using SentHandler = std::function<void(bool sent)>;

    // Takes over an accepted stream socket's descriptor, which must be close-on-exec already
    // (accepted with SOCK_CLOEXEC); the ends, when given, save asking the system for them.
    // Writes to it never raise SIGPIPE.
    static std::shared_ptr<ClientSocket> adopt(int descriptor, std::optional<TcpEnds> ends = std::nullopt);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The descriptor, for questions about the connection; it stays this object's to close.
    int descriptor() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    // The socket at the far end (its owner and inode), asked of the kernel on first use and
    // kept; none when it cannot be found out (not a TCP connection of this host, or gone).
    std::optional<DiagSocket> peerSocket();
    // The local user holding the far end, as peerSocket finds it.
    std::optional<std::uint32_t> peerUserId();

    // Reads until the piece handler wants no more, the client closes its sending side, a read
    // fails or the time limit has passed, starting with at most `room` bytes. Bytes that were
    // already there when the time limit passed still count, even if the run loop was busy
    // when they came. What has arrived is taken at once, so the end may be told before this
    // returns.
    void readRequest(std::size_t room, Duration timeLimit, PieceHandler onPiece, EndHandler onEnd);
    // Writes the whole text, then closes; `onSent`, if given, is called after the close, at
    // once when the socket took the whole text at once. A client that does not read is given
    // up on when the time limit passes.
    void replyAndClose(std::string text, Duration timeLimit, SentHandler onSent = {});
    // Closes without a reply; a pending read or write ends (as failed), on a later pass of the
    // run loop.
    void close();

    // The buffer every client's bytes are read into, for tests that check nothing stays there.
    static std::span<const char> sharedReadBufferForTesting();

private:
    ClientSocket(int descriptor, std::optional<TcpEnds> ends);
    void onReady();
    bool awaitReady(std::uint32_t events);
    void release();
    void startTimeLimit(std::chrono::steady_clock::time_point deadline);
    void onTimeLimit();
    void readAvailable();
    bool takeArrived();
    bool takePiece(std::size_t count);
    void finishReading(ReadEnd end);
    void writeWhatFits();
    void finishWriting(bool sent);

    int descriptor_;
    std::optional<TcpEnds> ends_;
    std::optional<std::optional<DiagSocket>> peerSocket_;  // once asked
    asio::steady_timer timeLimit_;
    std::chrono::steady_clock::time_point deadline_;
    bool timeLimitStarted_ = false;
    bool timeLimitPassed_ = false;
    std::size_t room_ = 0;
    PieceHandler onPiece_;
    EndHandler onEnd_;
    bool reading_ = false;
    std::string reply_;
    std::size_t written_ = 0;
    SentHandler onSent_;
    bool writing_ = false;
};

}  // namespace platform
