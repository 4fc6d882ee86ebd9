// Cost of finding the user behind a loopback connection: the netlink lookup for the one
// socket that every control request makes, against reading the kernel's whole socket
// tables (what the management peer check still does for the listeners).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/socket_diag.h"
#include "platform/socket_peer.h"

namespace {

using asio::ip::tcp;

struct LoopbackConnection {
    LoopbackConnection() {
        acceptor.open(tcp::v4());
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
    }
    asio::io_context context;
    tcp::acceptor acceptor{context};
    tcp::socket client{context};
    tcp::socket server{context};
};

void BM_PeerUserIdByNetlink(benchmark::State& state) {
    LoopbackConnection connection;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::peerUserIdOf(static_cast<int>(connection.server.native_handle())));
    }
}
BENCHMARK(BM_PeerUserIdByNetlink)->Unit(benchmark::kMicrosecond);

void BM_PeerUserIdsFromSocketTables(benchmark::State& state) {
    LoopbackConnection connection;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::userIdsOwningPeer(connection.server.local_endpoint(),
                                                             connection.server.remote_endpoint()));
    }
}
BENCHMARK(BM_PeerUserIdsFromSocketTables)->Unit(benchmark::kMicrosecond);

}  // namespace
