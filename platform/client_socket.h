// An accepted client connection, owned from accept to close: its request read, one reply written.
#pragma once

#include <asio/generic/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"

namespace platform {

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
class ClientSocket : public std::enable_shared_from_this<ClientSocket> {
public:
    // Takes one piece received; returns how many more bytes to read at most (0: enough).
    using PieceHandler = std::function<std::size_t(std::string_view piece)>;
    using EndHandler = std::function<void(ReadEnd)>;
    // Whether every byte of the reply went out within the time limit.
    using SentHandler = std::function<void(bool sent)>;

    // Takes over an accepted stream socket's descriptor (marked close-on-exec). Writes to it
    // never raise SIGPIPE.
    static std::shared_ptr<ClientSocket> adopt(int descriptor);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The descriptor, for questions about the connection (who holds its far end); it stays
    // this object's to close.
    int descriptor() const { return descriptor_; }
    bool isOpen() const;

    // Reads until the piece handler wants no more, the client closes its sending side, a read
    // fails or the time limit has passed, starting with at most `room` bytes. Bytes that were
    // already there when the time limit passed still count, even if the run loop was busy
    // when they came.
    void readRequest(std::size_t room, Duration timeLimit, PieceHandler onPiece, EndHandler onEnd);
    // Writes the whole text in the background, then closes; `onSent`, if given, is called
    // after the close. A client that does not read is given up on when the time limit passes.
    void replyAndClose(std::string text, Duration timeLimit, SentHandler onSent = {});
    // Closes without a reply; a pending read or write ends.
    void close();

private:
    explicit ClientSocket(int descriptor);
    void readNext();
    void onRead(const std::error_code& error, std::size_t count);
    void onReadTimeLimit(const std::error_code& error);
    void readWhatIsThere();
    asio::mutable_buffer readSpace();
    bool takePiece(std::size_t count);
    void finishReading(ReadEnd end);
    void onWritten(const std::error_code& error, std::size_t count);

    int descriptor_;
    asio::generic::stream_protocol::socket stream_;
    asio::steady_timer timeLimit_;
    std::vector<char> buffer_;
    std::size_t room_ = 0;
    PieceHandler onPiece_;
    EndHandler onEnd_;
    bool reading_ = false;
    bool timeLimitPassed_ = false;
    std::string reply_;
    SentHandler onSent_;
};

}  // namespace platform
