// Round trip of one DISCONNECT on the control port of the real daemon: connect, send the
// line, read the reply until the daemon closes. Every request pays the service's per-request
// work (accept, peer lookup, request reading, reply), so this shows what that work costs.
#include "support/daemon_process.h"
#include "support/e2e_fake_openvpn.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

void BM_DisconnectRoundTrip(benchmark::State& state) {
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    testsupport::DaemonProcess daemon({"--install-dir", install.directory().string(), "--program-name",
                                       install.programName(), "--time-scale", "0.001"});
    if (!daemon.waitUntilListening()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    for (auto _ : state) {
        const auto reply = testsupport::exchange(daemon.port(), "DISCONNECT\n", std::chrono::seconds(5));
        if (reply != std::string("OK\n")) {
            state.SkipWithError("DISCONNECT was not answered OK");
            return;
        }
    }
}
BENCHMARK(BM_DisconnectRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
