// Round trip of a DISCONNECT to the real daemon while other clients hold idle connections
// open. Each idle client has connected and sent nothing, and the daemon has taken it (or two
// seconds have passed: a daemon that reads one client at a time takes only the first); the
// figure is the time from the DISCONNECT client's connect to the daemon's close after "OK\n".
//
// QUILLWORT_BENCH_DAEMON   the daemon binary to measure (default: this build's quillwortd)
// QUILLWORT_BENCH_SCALE    the daemon's --time-scale (default 1: the built-in 5 s read limit)
// QUILLWORT_BENCH_ROUNDS   iterations per case (default 20)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/bench_environment.h"
#include "harness/idle_client.h"
#include "harness/process_figures.h"
#include "support/daemon_process.h"
#include "support/tcp_client.h"

namespace {

using namespace std::chrono_literals;
using bench::fromEnvironment;

void BM_DisconnectBesideIdleClients(benchmark::State& state) {
    testsupport::DaemonProcess daemon({"--time-scale", fromEnvironment("QUILLWORT_BENCH_SCALE", "1")}, true,
                                      fromEnvironment("QUILLWORT_BENCH_DAEMON", QUILLWORTD_PATH));
    if (!daemon.waitUntilListening()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const std::size_t ownDescriptors = bench::openDescriptorsOf(daemon.pid());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<bench::IdleClient>> idle;
        for (std::int64_t index = 0; index < state.range(0); ++index) {
            idle.push_back(std::make_unique<bench::IdleClient>(daemon.port()));
            if (!idle.back()->connected()) {
                state.SkipWithError("an idle client could not connect");
                return;
            }
        }
        bench::waitForDescriptors(daemon.pid(), ownDescriptors + idle.size(), 2s);
        state.ResumeTiming();
        const auto reply = testsupport::exchange(daemon.port(), "DISCONNECT\n", 3600s);
        state.PauseTiming();
        if (reply != "OK\n") {
            state.SkipWithError("the DISCONNECT was not answered OK");
            return;
        }
        idle.clear();
        bench::waitForDescriptors(daemon.pid(), ownDescriptors, 2s);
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
