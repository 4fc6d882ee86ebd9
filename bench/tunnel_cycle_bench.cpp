// Bringing a real tunnel up and down through the service, against Debian's OpenVPN doing the
// same on its own in the same run: OpenVPN connects to a server on the loopback interface, once
// asked through the service's control port and once driven by the benchmark's own minimal
// management client. Each round times, for both, the way up (CONNECT to "OK", against
// OpenVPN's start to its CONNECTED state) and the way down (DISCONNECT to "OK", against
// "signal SIGTERM" to the process's exit); a second benchmark times a wrong password's failure
// reply against OpenVPN's start to its ">PASSWORD:Verification Failed". The counters are the
// medians in milliseconds, and the service's excess over OpenVPN's own time.
//
// QUILLWORT_BENCH_DAEMON          the daemon binary to measure (default: this build's quillwortd)
// QUILLWORT_BENCH_TUNNEL_ROUNDS   rounds per benchmark (default 10)
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "harness/bench_environment.h"
#include "harness/openvpn_alone.h"
#include "harness/samples.h"
#include "harness/tunnel_service.h"
#include "support/e2e_processes.h"
#include "support/e2e_real_openvpn.h"
#include "support/e2e_service.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Zebra42-bench";
constexpr const char* kWrongPassword = "Zebra42-wrong";
// Only a hang reaches these: the service's own limit for a tunnel that neither comes up nor
// fails is 33 s.
constexpr auto kConnectCeiling = 60s;
constexpr auto kStopCeiling = 30s;

int rounds() {
    return std::stoi(bench::fromEnvironment("QUILLWORT_BENCH_TUNNEL_ROUNDS", "10"));
}

void skipWithDiagnostics(benchmark::State& state, const std::string& what, const std::string& diagnostics) {
    std::cerr << what << "\n" << diagnostics << "\n";
    state.SkipWithError(what.c_str());
}

// What both sides of a benchmark need: a server on the loopback interface, a profile for it,
// and the service with that profile, started.
struct LoopbackTunnel {
    std::unique_ptr<testsupport::LoopbackOpenvpnServer> server;
    std::string profile;
    std::unique_ptr<bench::TunnelService> service;
};

// The set-up, or none when a part of it cannot start (the benchmark then skips, saying why).
std::optional<LoopbackTunnel> loopbackTunnel(benchmark::State& state) {
    if (const auto reason = testsupport::realOpenvpnUnavailable()) {
        state.SkipWithError(reason->c_str());
        return std::nullopt;
    }
    LoopbackTunnel tunnel;
    tunnel.server = std::make_unique<testsupport::LoopbackOpenvpnServer>(testsupport::kTestUser, kPassword);
    if (!tunnel.server->waitUntilReady(30s)) {
        skipWithDiagnostics(state, "the OpenVPN server did not start", tunnel.server->log());
        return std::nullopt;
    }
    tunnel.profile = tunnel.server->clientProfile();
    tunnel.service = std::make_unique<bench::TunnelService>(tunnel.profile);
    if (!tunnel.service->started()) {
        skipWithDiagnostics(state, "the service did not start", tunnel.service->log());
        return std::nullopt;
    }
    return tunnel;
}

void reportMedians(benchmark::State& state, const std::string& name, const bench::Samples& service,
                   const bench::Samples& openvpn) {
    state.counters[name + "_service_ms"] = service.medianMilliseconds();
    state.counters[name + "_openvpn_ms"] = openvpn.medianMilliseconds();
    state.counters[name + "_excess_ms"] = service.medianMilliseconds() - openvpn.medianMilliseconds();
}

// The service's tunnel has ended, so that OpenVPN alone starts on a quiet machine.
bool serviceTunnelGone() {
    return testsupport::waitUntil(kStopCeiling,
                                  [] { return testsupport::processIdsNamed("openvpn").empty(); });
}

void BM_TunnelUpAndDown(benchmark::State& state) {
    const auto tunnel = loopbackTunnel(state);
    if (!tunnel) {
        return;
    }
    const std::string& profile = tunnel->profile;
    const bench::TunnelService& service = *tunnel->service;
    const std::string connect = testsupport::connectRequest(testsupport::kTestUser, kPassword, "--verb 3");
    bench::Samples serviceUp, serviceDown, openvpnUp, openvpnDown;
    for (auto _ : state) {
        const auto up = service.ask(connect, kConnectCeiling);
        if (!up || up->reply != "OK\n") {
            skipWithDiagnostics(state, "the service's CONNECT was not answered OK", service.log());
            return;
        }
        const auto down = service.ask("DISCONNECT\n", kStopCeiling);
        if (!down || down->reply != "OK\n" || !serviceTunnelGone()) {
            skipWithDiagnostics(state, "the service's DISCONNECT was not answered OK, or its OpenVPN stayed",
                                service.log());
            return;
        }
        bench::OpenvpnAlone alone(profile, testsupport::kTestUser, kPassword);
        const auto aloneUp = alone.startUntil(bench::reportsConnected, kConnectCeiling);
        const auto aloneDown = aloneUp ? alone.stop(kStopCeiling) : std::nullopt;
        if (!aloneDown) {
            skipWithDiagnostics(state, "OpenVPN alone did not come up, or did not end", alone.log());
            return;
        }
        serviceUp.add(up->took);
        serviceDown.add(down->took);
        openvpnUp.add(*aloneUp);
        openvpnDown.add(*aloneDown);
        state.SetIterationTime(std::chrono::duration<double>(up->took + down->took).count());
    }
    reportMedians(state, "connect", serviceUp, openvpnUp);
    reportMedians(state, "disconnect", serviceDown, openvpnDown);
}

void BM_WrongPasswordRefused(benchmark::State& state) {
    const auto tunnel = loopbackTunnel(state);
    if (!tunnel) {
        return;
    }
    const std::string& profile = tunnel->profile;
    const bench::TunnelService& service = *tunnel->service;
    const std::string connect =
        testsupport::connectRequest(testsupport::kTestUser, kWrongPassword, "--verb 3");
    bench::Samples serviceFailure, openvpnFailure;
    for (auto _ : state) {
        const auto failure = service.ask(connect, kConnectCeiling);
        if (!failure || !failure->reply.starts_with("ERROR,") || !serviceTunnelGone()) {
            skipWithDiagnostics(
                state,
                "the service's CONNECT with a wrong password got no failure reply, or its OpenVPN stayed",
                service.log());
            return;
        }
        bench::OpenvpnAlone alone(profile, testsupport::kTestUser, kWrongPassword);
        const auto refused = alone.startUntil(bench::reportsVerificationFailed, kConnectCeiling);
        if (!refused || !alone.waitForExit(kStopCeiling)) {
            skipWithDiagnostics(state, "OpenVPN alone did not report the refusal, or did not end",
                                alone.log());
            return;
        }
        serviceFailure.add(failure->took);
        openvpnFailure.add(*refused);
        state.SetIterationTime(std::chrono::duration<double>(failure->took).count());
    }
    reportMedians(state, "wrong_password", serviceFailure, openvpnFailure);
}

BENCHMARK(BM_TunnelUpAndDown)->Iterations(rounds())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrongPasswordRefused)->Iterations(rounds())->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
