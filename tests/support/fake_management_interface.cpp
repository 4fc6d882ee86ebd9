// Local socket pairs on the run loop whose kept ends record what each connection sends and answers as told.
#include "support/fake_management_interface.h"

#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>
#include <stdexcept>

#include "platform/descriptor.h"
#include "platform/run_loop.h"
#include "support/run_loop_wait.h"

namespace testsupport {

// Plays the management side of local socket pairs on the main run loop. Each connection keeps one
// read pending that collects the client's bytes, while sent bytes wait in an outbox that is
// written one entry at a time. Nothing moves unless the run loop runs, which the wait functions
// see to. Pending handlers share ownership of their connection, so its buffers outlive the fake if
// need be.
FakeManagementInterface::FakeManagementInterface() = default;

FakeManagementInterface::~FakeManagementInterface() {
    std::error_code ignored;
    for (const auto& connection : connections_) {
        connection->socket.close(ignored);
    }
}

std::shared_ptr<platform::ManagementSocket> FakeManagementInterface::connect() {
    asio::local::stream_protocol::socket kept(platform::mainRunLoop());
    asio::local::stream_protocol::socket given(platform::mainRunLoop());
    std::error_code error;
    asio::local::connect_pair(kept, given, error);
    if (error) {
        return nullptr;
    }
    // Keeps programs started meanwhile from inheriting this end; a copy held there would keep the
    // connection open after the fake closed its own.
    platform::setCloseOnExec(kept.native_handle());
    auto connection = std::make_shared<Connection>(std::move(kept));
    connections_.push_back(connection);
    readNext(connection);
    return platform::ManagementSocket::adopt(std::move(given));
}

void FakeManagementInterface::readNext(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->readBuffer), [connection](const std::error_code& error, std::size_t count) {
            connection->received.append(connection->readBuffer.data(), count);
            if (error) {
                // End of file or a reset counts as the client closing; the fake's own close, which
                // cancels the read, doesn't. Either way no further read is started.
                connection->clientClosed = error != asio::error::operation_aborted;
                return;
            }
            readNext(connection);
        });
}

void FakeManagementInterface::writeNext(const std::shared_ptr<Connection>& connection) {
    // The front string must stay in place until the write completes. Appending to a deque leaves
    // references to its elements valid, so send may queue more meanwhile.
    asio::async_write(connection->socket, asio::buffer(connection->outbox.front()),
                      [connection](const std::error_code& error, std::size_t) {
                          if (error) {
                              // Drops what is still queued, so an empty outbox means that nothing
                              // is pending, not that everything arrived.
                              connection->outbox.clear();
                              return;
                          }
                          connection->outbox.pop_front();
                          if (!connection->outbox.empty()) {
                              writeNext(connection);
                          }
                      });
}

FakeManagementInterface::Connection& FakeManagementInterface::latest() const {
    if (connections_.empty()) {
        throw std::logic_error("the fake management interface has no connection yet");
    }
    return *connections_.back();
}

const std::string& FakeManagementInterface::received() const {
    // Static because a reference to it is returned.
    static const std::string nothing;
    return connections_.empty() ? nothing : latest().received;
}

const std::string& FakeManagementInterface::received(std::size_t connection) const {
    return connections_.at(connection)->received;
}

bool FakeManagementInterface::clientClosed() const {
    return !connections_.empty() && latest().clientClosed;
}

void FakeManagementInterface::send(std::string bytes) {
    const auto& connection = connections_.back();
    connection->outbox.push_back(std::move(bytes));
    // Only a send into an empty outbox starts a write. Of two sends in a row, the first makes the
    // size 1 and starts writing; the second makes it 2 and is picked up by the first one's
    // completion handler. A connection must exist already.
    if (connection->outbox.size() == 1) {
        writeNext(connection);
    }
}

void FakeManagementInterface::closeConnection() {
    std::error_code ignored;
    latest().socket.shutdown(asio::socket_base::shutdown_both, ignored);
    latest().socket.close(ignored);
}

bool FakeManagementInterface::waitForConnections(std::size_t count, std::chrono::milliseconds limit) {
    // Closed connections stay in the list, so `count` is the total made since the start.
    return runLoopUntil([&] { return connections_.size() >= count; }, limit);
}

bool FakeManagementInterface::waitForReceived(std::size_t byteCount, std::chrono::milliseconds limit) {
    // Counts all bytes of the latest connection since it was made, so a new connection starts
    // again from zero.
    return runLoopUntil([&] { return received().size() >= byteCount; }, limit);
}

bool FakeManagementInterface::waitForClientClosed(std::chrono::milliseconds limit) {
    return runLoopUntil([&] { return clientClosed(); }, limit);
}

bool FakeManagementInterface::waitUntilSent(std::chrono::milliseconds limit) {
    return runLoopUntil([&] { return latest().outbox.empty(); }, limit);
}

}  // namespace testsupport
