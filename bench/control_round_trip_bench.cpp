// Round trip of one DISCONNECT on the control port of the real daemon: connect, send the
// line, read the reply until the daemon closes. Every request pays the service's per-request
// work (accept, peer lookup, request reading, reply), so this shows what that work costs.
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

// Nanoseconds the process has run on a CPU so far (first field of its schedstat).
double cpuNanoseconds(int pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double running = 0;
    schedstat >> running;
    return running;
}

// Besides the round trip's wall time, the daemon's own CPU time per request
// (daemon_cpu_us): on a busy machine the wall time varies with the load, the CPU time
// the daemon spends on a request much less.
void BM_DisconnectRoundTrip(benchmark::State& state) {
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    testsupport::DaemonProcess daemon({"--install-dir", install.directory().string(), "--program-name",
                                       install.programName(), "--time-scale", "0.001"});
    if (!daemon.waitUntilListening()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const double cpuBefore = cpuNanoseconds(daemon.pid());
    for (auto _ : state) {
        const auto reply = testsupport::exchange(daemon.port(), "DISCONNECT\n", std::chrono::seconds(5));
        if (reply != std::string("OK\n")) {
            state.SkipWithError("DISCONNECT was not answered OK");
            return;
        }
    }
    state.counters["daemon_cpu_us"] =
        benchmark::Counter((cpuNanoseconds(daemon.pid()) - cpuBefore) / 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DisconnectRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
