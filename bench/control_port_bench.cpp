// Round trip of a DISCONNECT to the real daemon while other clients hold idle connections
// open. Each idle client has connected and sent nothing, and the daemon has taken it (or two
// seconds have passed: a daemon that reads one client at a time takes only the first); the
// figure is the time from the DISCONNECT client's connect to the daemon's close after "OK\n".
//
// QUILLWORT_BENCH_DAEMON   the daemon binary to measure (default: this build's quillwortd)
// QUILLWORT_BENCH_SCALE    the daemon's --time-scale (default 1: the built-in 5 s read limit)
// QUILLWORT_BENCH_ROUNDS   iterations per case (default 20)
#include "support/daemon_process.h"
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string fromEnvironment(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A client that connects and stays silent; closing it resets the connection, so that a run
// leaves no connections waiting out their close on this machine.
class IdleClient {
public:
    explicit IdleClient(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
        const linger resetOnClose{1, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    ~IdleClient() { ::close(descriptor_); }
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;
    bool connected() const { return connected_; }

private:
    int descriptor_;
    bool connected_ = false;
};

std::size_t openDescriptorsOf(int pid) {
    std::error_code error;
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Waits, for two seconds at most, until the daemon holds `count` descriptors.
void waitForDescriptors(int pid, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (openDescriptorsOf(pid) != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

void BM_DisconnectBesideIdleClients(benchmark::State& state) {
    testsupport::DaemonProcess daemon({"--time-scale", fromEnvironment("QUILLWORT_BENCH_SCALE", "1")}, true,
                                      fromEnvironment("QUILLWORT_BENCH_DAEMON", QUILLWORTD_PATH));
    if (!daemon.waitUntilListening()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const std::size_t ownDescriptors = openDescriptorsOf(daemon.pid());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<IdleClient>> idle;
        for (std::int64_t index = 0; index < state.range(0); ++index) {
            idle.push_back(std::make_unique<IdleClient>(daemon.port()));
            if (!idle.back()->connected()) {
                state.SkipWithError("an idle client could not connect");
                return;
            }
        }
        waitForDescriptors(daemon.pid(), ownDescriptors + idle.size());
        state.ResumeTiming();
        const auto reply = testsupport::exchange(daemon.port(), "DISCONNECT\n", 3600s);
        state.PauseTiming();
        if (reply != "OK\n") {
            state.SkipWithError("the DISCONNECT was not answered OK");
            return;
        }
        idle.clear();
        waitForDescriptors(daemon.pid(), ownDescriptors);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_DisconnectBesideIdleClients)
    ->Arg(0)
    ->Arg(8)
    ->Arg(1000)
    ->Iterations(std::stoi(fromEnvironment("QUILLWORT_BENCH_ROUNDS", "20")))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
