// Cost of the management line handling per byte, for 1, 16 and 64 MiB of lines. Flat
// bytes/second across the sizes shows that consuming the incoming buffer is linear.
#include <benchmark/benchmark.h>

#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>

#include "management/line_reader.h"
#include "management/vpn_connection.h"
#include "platform/run_loop.h"
#include "platform/settings.h"

namespace {

constexpr std::size_t kMebibyte = 1024 * 1024;

// What OpenVPN sends while a tunnel runs: byte counts, state reports, log lines and replies.
std::string managementLines(std::size_t size) {
    static const std::string kBlock =
        ">BYTECOUNT:1234567,7654321\r\n"
        ">BYTECOUNT_CLI:1,1234567,7654321\r\n"
        ">STATE:1797539258,GET_CONFIG,,,,,,\r\n"
        ">LOG:1797539258,I,TLS: Initial packet from [AF_INET]192.0.2.1:1194\r\n"
        "SUCCESS: pid=6292\r\n"
        ">STATE:1797539259,ASSIGN_IP,,10.8.0.2,,,,\r\n";
    std::string lines;
    lines.reserve(size + kBlock.size());
    while (lines.size() < size) {
        lines += kBlock;
    }
    return lines;
}

const std::string kLastLine = ">STATE:1797539300,CONNECTED,SUCCESS,10.8.0.2,,,,\r\n";

// Every line of one large buffer taken out by the line reader.
void BM_ReadLinesFromOneBuffer(benchmark::State& state) {
    const std::string lines = managementLines(static_cast<std::size_t>(state.range(0)) * kMebibyte);
    for (auto _ : state) {
        state.PauseTiming();  // filling the buffer is the reading, measured below
        platform::IncomingBuffer buffer;
        buffer.append(lines);
        state.ResumeTiming();
        std::size_t count = 0;
        while (const auto line = management::readLine(buffer)) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

// One line as long as the whole input, arriving in reads of 64 KiB.
void BM_ReadOneLongLineInPieces(benchmark::State& state) {
    const std::string piece(64 * 1024, 'x');
    const std::size_t pieces = static_cast<std::size_t>(state.range(0)) * kMebibyte / piece.size();
    for (auto _ : state) {
        platform::IncomingBuffer buffer;
        for (std::size_t i = 0; i < pieces; ++i) {
            buffer.append(piece);
            benchmark::DoNotOptimize(management::readLine(buffer));
        }
        buffer.append("\r\n");
        benchmark::DoNotOptimize(management::readLine(buffer));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece.size()));
}

// The lines sent over a local socket pair to a VPN_connection, which reads, logs,
// sorts and handles every one of them, until the last reports the tunnel up.
void BM_ConnectionHandlesLines(benchmark::State& state) {
    const std::string lines =
        managementLines(static_cast<std::size_t>(state.range(0)) * kMebibyte) + kLastLine;
    auto& loop = platform::mainRunLoop();
    platform::Settings settings;

    for (auto _ : state) {
        auto connection = std::make_shared<management::VPN_connection>(settings);
        connection->setRandomMgmPassword(platform::Secret("Pw9xQ"));
        connection->connect(true);
        asio::local::stream_protocol::socket peer(loop);
        asio::local::stream_protocol::socket given(loop);
        asio::local::connect_pair(peer, given);
        connection->attachManagementSocket(platform::ManagementSocket::adopt(std::move(given)));
        asio::async_write(peer, asio::buffer(lines), [](const std::error_code&, std::size_t) {});
        while (!connection->isConnected()) {
            loop.restart();
            if (loop.run_one() == 0) {
                state.SkipWithError("the connection stopped before the last line");
                return;
            }
        }
        peer.close();
        connection.reset();
        loop.restart();
        loop.run();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

}  // namespace

BENCHMARK(BM_ReadLinesFromOneBuffer)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneLongLineInPieces)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionHandlesLines)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
