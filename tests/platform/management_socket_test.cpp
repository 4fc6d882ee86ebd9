// The management socket's events, writes, end of stream, failures and ownership.
#include "platform/management_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/local/connect_pair.hpp>
#include <csignal>
#include <functional>

#include "platform/run_loop.h"
#include "platform/settings.h"
#include "support/fake_management_interface.h"
#include "support/run_loop_wait.h"

namespace {

using platform::ManagementSocket;
using platform::TextEncoding;
using testsupport::FakeManagementInterface;
using testsupport::runLoopUntil;

// Records the events a socket delivers; a test may act inside each handler.
class RecordingReceiver : public platform::ManagementSocketReceiver {
public:
    void managementSocketConnected(ManagementSocket& socket) override {
        events.push_back("connected");
        if (onConnected) {
            onConnected(socket);
        }
    }
    void managementSocketDisconnected(ManagementSocket&) override { events.push_back("disconnected"); }
    void managementDataAvailable(ManagementSocket&, std::uint32_t bufferLength) override {
        events.push_back("data " + std::to_string(bufferLength));
    }

    // Compares whole strings, so "data 5" is not found in "data 55".
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // In order of arrival, with the byte count in the data events, so that a comparison with a
    // full list also shows events that should not have come.
    std::vector<std::string> events;
    // Empty unless a test sets it, which is why the handler checks it before the call.
    std::function<void(ManagementSocket&)> onConnected;
};

class ManagementSocketTest : public ::testing::Test {
protected:
    // Both ends are let go before the loop is drained, so work still waiting afterwards was left
    // behind by something other than a live connection.
    void TearDown() override {
        socket_.reset();
        fake_.reset();
        EXPECT_TRUE(testsupport::drainRunLoop()) << "something was left waiting on the run loop";
    }

    // A socket to the fake, connected, with its receiver set.
    void connectToFake() {
        // Counted before connecting, so that the wait below is for this connection even if the
        // fake has had others.
        const std::size_t connections = fake_->connectionCount();
        socket_ = fake_->connect();
        ASSERT_TRUE(socket_);
        socket_->setReceiver(receiver_);
        socket_->start();
        ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("connected"); }));
        // The client's event says nothing about the fake's side; a test that sends or closes
        // through the fake needs the connection there as well.
        ASSERT_TRUE(fake_->waitForConnections(connections + 1));
    }

    std::unique_ptr<FakeManagementInterface> fake_ = std::make_unique<FakeManagementInterface>();
    std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
    std::shared_ptr<ManagementSocket> socket_;
};

TEST_F(ManagementSocketTest, ConnectedEventComesFromTheRunLoopAndWritesInItGoOutInOrder) {
    socket_ = fake_->connect();
    ASSERT_TRUE(socket_);
    socket_->setReceiver(receiver_);
    socket_->start();
    // Written before the connected event, this text is dropped: the fake receives only the ten
    // bytes written in the handler.
    socket_->writeText("too early\r\n", TextEncoding::ascii);
    // Neither start() nor the write may call the receiver directly; the event comes only once the
    // loop runs.
    EXPECT_FALSE(socket_->isConnected());
    EXPECT_TRUE(receiver_->events.empty());

    receiver_->onConnected = [](ManagementSocket& socket) {
        EXPECT_TRUE(socket.isConnected());
        socket.writeText("one\r\n", TextEncoding::ascii);
        socket.writeText("two\r\n", TextEncoding::ascii);
    };
    ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("connected"); }));
    ASSERT_TRUE(fake_->waitForReceived(10));
    EXPECT_EQ(fake_->received(), "one\r\ntwo\r\n");
    EXPECT_EQ(receiver_->events, std::vector<std::string>{"connected"});
}

TEST_F(ManagementSocketTest, TextOutsideTheEncodingSendsNothingAtAll) {
    connectToFake();
    socket_->writeText("caf\xC3\xA9\r\n", TextEncoding::ascii);
    socket_->writeText("\xE2\x82\xAC\r\n", TextEncoding::isoLatin1);
    // This text can be encoded, and it serves as the end mark. Had either refused text sent so
    // much as its "caf" or line end, those bytes would stand in front of the five expected here.
    socket_->writeText("caf\xC3\xA9|", TextEncoding::isoLatin1);
    ASSERT_TRUE(fake_->waitForReceived(5));
    EXPECT_EQ(fake_->received(), "caf\xE9|");
}

TEST_F(ManagementSocketTest, WhatTheSystemDoesNotTakeAtOnceFollowsInOrder) {
    connectToFake();
    // 16 MiB is far more than a socket usually takes in one send, so the rest has to be queued,
    // and the short text written next must wait behind it.
    std::string large(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The pattern repeats every 23 bytes, and no power of two is a multiple of 23. A lost
        // block of 65536 bytes would shift the letters after it by 9 and show up in the
        // comparison.
        large[i] = static_cast<char>('a' + i % 23);
    }
    socket_->writeText(large, TextEncoding::ascii);
    socket_->writeText("end\r\n", TextEncoding::ascii);
    ASSERT_TRUE(fake_->waitForReceived(large.size() + 5, std::chrono::seconds(20)));
    // A plain truth check, because a failed EXPECT_EQ would print both 16 MiB strings.
    EXPECT_TRUE(fake_->received() == large + "end\r\n");
}

TEST_F(ManagementSocketTest, DataAvailableAfterEachReadWithTheBufferedCount) {
    connectToFake();
    fake_->send("abc");
    ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("data 3"); }));
    fake_->send("de");
    // The event carries the total buffered, not the size of the last read: nothing was taken after
    // "abc", so two more bytes make 5.
    ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("data 5"); }));
    EXPECT_EQ(socket_->incoming().peek(), "abcde");
}

TEST_F(ManagementSocketTest, EndOfStreamClosesReportsAndKeepsTheIncomingBytes) {
    connectToFake();
    fake_->send("tail without end");
    // The bytes must be on their way before the fake closes, or the end of the stream could
    // overtake them.
    ASSERT_TRUE(fake_->waitUntilSent());
    fake_->closeConnection();
    ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("disconnected"); }));
    EXPECT_FALSE(socket_->isConnected());
    EXPECT_EQ(socket_->incoming().peek(), "tail without end");
    EXPECT_EQ(receiver_->events.back(), "disconnected");
}

// A send to a peer that has closed fails with EPIPE, which without MSG_NOSIGNAL raises a
// broken-pipe signal that would end this test program.
TEST_F(ManagementSocketTest, FailedWriteClosesAndReportsWithinTheWrite) {
    // The default action is set explicitly, because a SIGPIPE ignored elsewhere in the process
    // would hide a missing MSG_NOSIGNAL. The earlier handler is put back at the end.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    connectToFake();
    fake_->closeConnection();
    socket_->writeText("signal SIGTERM\r\n", TextEncoding::ascii);
    // The loop has not run since the write, so the event must have been delivered from inside
    // writeText itself.
    EXPECT_TRUE(receiver_->saw("disconnected"));
    EXPECT_FALSE(socket_->isConnected());
    std::signal(SIGPIPE, previous);
}

TEST_F(ManagementSocketTest, CloseEndsTheEventsAndKeepsTheIncomingBytes) {
    connectToFake();
    fake_->send("kept\r\n");
    ASSERT_TRUE(runLoopUntil([&] { return receiver_->saw("data 6"); }));
    socket_->close();
    // The second close must change nothing. The events checked below hold no "disconnected", since
    // an end the owner asked for is not reported.
    socket_->close();
    fake_->send("more\r\n");
    socket_->writeText("after close\r\n", TextEncoding::ascii);
    ASSERT_TRUE(fake_->waitForClientClosed());
    ASSERT_TRUE(fake_->waitUntilSent());
    EXPECT_EQ(receiver_->events, (std::vector<std::string>{"connected", "data 6"}));
    EXPECT_EQ(socket_->incoming().peek(), "kept\r\n");
    EXPECT_EQ(fake_->received(), "");
}

TEST_F(ManagementSocketTest, HoldsItsReceiverUntilItHasReportedItsEnd) {
    connectToFake();
    std::weak_ptr<RecordingReceiver> watched = receiver_;
    // From here the socket holds the only lasting reference to the receiver, and it must drop it
    // once the end is reported; otherwise the wait below runs out.
    receiver_.reset();
    EXPECT_FALSE(watched.expired());
    fake_->closeConnection();
    ASSERT_TRUE(runLoopUntil([&] { return watched.expired(); }));
}

TEST_F(ManagementSocketTest, SocketNobodyHoldsClosesWithoutAnEvent) {
    connectToFake();
    std::weak_ptr<ManagementSocket> watched = socket_;
    socket_.reset();
    // Expires at once, without a turn of the loop, so a pending read must not own the socket. If
    // it did, dropping the last holder would leave the connection open.
    EXPECT_TRUE(watched.expired());
    ASSERT_TRUE(fake_->waitForClientClosed());
    EXPECT_EQ(receiver_->events, std::vector<std::string>{"connected"});
    // Only the fixture's own reference is left: the socket has released the receiver, too.
    EXPECT_EQ(receiver_.use_count(), 1);
}

TEST_F(ManagementSocketTest, DescriptorIsCloseOnExec) {
    asio::local::stream_protocol::socket kept(platform::mainRunLoop());
    asio::local::stream_protocol::socket given(platform::mainRunLoop());
    asio::local::connect_pair(kept, given);
    // Read before the move below, after which the given socket no longer has the descriptor.
    const int descriptor = given.native_handle();
    // Clears the flag first, so that finding it set at the end proves adopt() set it, whatever the
    // descriptor was created with.
    ASSERT_EQ(::fcntl(descriptor, F_SETFD, 0), 0);
    socket_ = ManagementSocket::adopt(std::move(given));
    ASSERT_TRUE(socket_);
    EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
}

}  // namespace
