// What one request costs the real service, against a bare C server that writes the same log
// lines: CPU time and system calls per STATUS and per DISCONNECT (no tunnel), the DISCONNECT
// round trip beside many processes, and the service's memory after a crowd of idle clients.
// Runs only in namespaces of its own (bench/in_bench_namespace.sh, as `./dev bench` does),
// where a reader on /dev/log takes the lines both servers send to the system log.
//
// QUILLWORT_BENCH_DAEMON            the service binary to measure (default: this build's)
// QUILLWORT_BENCH_REQUESTS          requests per server for the CPU figures (default 20000)
// QUILLWORT_BENCH_SYSCALL_REQUESTS  requests counted under perf trace (default 1000)
// QUILLWORT_BENCH_PROCESS_ROUNDS    DISCONNECTs per case beside extra processes (default 200)
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/bench_environment.h"
#include "harness/idle_client.h"
#include "harness/measured_server.h"
#include "harness/process_figures.h"
#include "harness/sleeping_processes.h"
#include "harness/system_call_count.h"
#include "harness/system_log_reader.h"
#include "support/e2e_fake_openvpn.h"
#include "support/tcp_client.h"
#include "support/tunnel_environment.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RequestCase {
    std::string_view name;
    std::string_view line;
    std::string_view reply;  // with no tunnel
};
constexpr std::array<RequestCase, 2> kRequests = {{
    {"STATUS", "STATUS\n", "OK,NONE\n"},
    {"DISCONNECT", "DISCONNECT\n", "OK\n"},
}};

std::int64_t countFromEnvironment(const char* name, std::int64_t fallback) {
    return std::stoll(bench::fromEnvironment(name, std::to_string(fallback)));
}

// The stand-in for the system log, made on first use; none outside the benchmark's own
// namespaces, where /dev/log belongs to the machine.
const bench::SystemLogReader* systemLog(benchmark::State& state) {
    if (std::getenv("QUILLWORT_BENCH_OWN_NAMESPACE") == nullptr) {
        state.SkipWithError("run through bench/in_bench_namespace.sh: it needs a /dev/log of its own");
        return nullptr;
    }
    static const bench::SystemLogReader reader;
    if (!reader.problem().empty()) {
        state.SkipWithError(reader.problem().c_str());
        return nullptr;
    }
    return &reader;
}

bool started(benchmark::State& state, const bench::MeasuredServer& server, const char* name) {
    if (server.waitUntilListening()) {
        return true;
    }
    state.SkipWithError(fmt::format("{} did not start listening", name).c_str());
    return false;
}

// One request on a connection of its own, answered as expected.
bool ask(const bench::MeasuredServer& server, const RequestCase& request) {
    return testsupport::exchange(server.port(), request.line, 10s) == std::string(request.reply);
}

bool askRepeatedly(benchmark::State& state, const bench::MeasuredServer& server, const RequestCase& request,
                   int times) {
    for (int round = 0; round < times; ++round) {
        if (!ask(server, request)) {
            state.SkipWithError(fmt::format("{} was not answered {}", request.name, request.reply).c_str());
            return false;
        }
    }
    return true;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The service and the C server take turns, one request each per iteration, so that both meet
// the same load on a shared machine. The time shown is the service's round trip.
void BM_RequestCost(benchmark::State& state) {
    const RequestCase& request = kRequests.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(std::string(request.name));
    const bench::SystemLogReader* const log = systemLog(state);
    if (log == nullptr) {
        return;
    }
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    const auto service = bench::startService(install);
    const auto baseline = bench::startBaselineServer();
    if (!started(state, *service, "the service") || !started(state, *baseline, "the C server") ||
        !askRepeatedly(state, *service, request, 100) || !askRepeatedly(state, *baseline, request, 100)) {
        return;
    }
    log->waitUntilQuiet(50ms);
    const bench::CpuTime serviceCpuBefore = bench::cpuTimeOf(service->pid());
    const bench::CpuTime baselineCpuBefore = bench::cpuTimeOf(baseline->pid());
    const std::size_t serviceLinesBefore = log->linesFrom(service->pid());
    const std::size_t baselineLinesBefore = log->linesFrom(baseline->pid());
    double baselineRoundTrips = 0;
    for (auto _ : state) {
        const auto serviceStart = Clock::now();
        const bool serviceAnswered = ask(*service, request);
        const auto baselineStart = Clock::now();
        const bool baselineAnswered = ask(*baseline, request);
        baselineRoundTrips += seconds(Clock::now() - baselineStart);
        if (!serviceAnswered || !baselineAnswered) {
            state.SkipWithError(fmt::format("{} was not answered {}", request.name, request.reply).c_str());
            return;
        }
        state.SetIterationTime(seconds(baselineStart - serviceStart));
    }
    log->waitUntilQuiet(50ms);
    const double requests = static_cast<double>(state.iterations());
    const bench::CpuTime serviceCpuAfter = bench::cpuTimeOf(service->pid());
    const bench::CpuTime baselineCpuAfter = bench::cpuTimeOf(baseline->pid());
    const double serviceCpu = (serviceCpuAfter.total() - serviceCpuBefore.total()) / requests;
    const double baselineCpu = (baselineCpuAfter.total() - baselineCpuBefore.total()) / requests;
    state.counters["service_cpu_us"] = serviceCpu;
    state.counters["service_user_us"] = (serviceCpuAfter.user - serviceCpuBefore.user) / requests;
    state.counters["c_cpu_us"] = baselineCpu;
    state.counters["c_user_us"] = (baselineCpuAfter.user - baselineCpuBefore.user) / requests;
    state.counters["cpu_ratio"] = baselineCpu > 0 ? serviceCpu / baselineCpu : 0;
    state.counters["c_round_trip_us"] = baselineRoundTrips * 1e6 / requests;
    state.counters["service_log_lines"] =
        static_cast<double>(log->linesFrom(service->pid()) - serviceLinesBefore) / requests;
    state.counters["c_log_lines"] =
        static_cast<double>(log->linesFrom(baseline->pid()) - baselineLinesBefore) / requests;
}
BENCHMARK(BM_RequestCost)
    ->ArgName("request")
    ->DenseRange(0, kRequests.size() - 1)
    ->Iterations(countFromEnvironment("QUILLWORT_BENCH_REQUESTS", 20000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The calls per request, by name, most frequent first, as "name count" pairs.
std::string breakdown(const std::map<std::string, std::size_t>& calls, double requests) {
    std::vector<std::pair<std::string, std::size_t>> sorted(calls.begin(), calls.end());
    std::erase_if(sorted, [](const auto& entry) { return entry.first == "total"; });
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [name, count] : sorted) {
        text +=
            fmt::format("{}{} {:.2g}", text.empty() ? "" : " ", name, static_cast<double>(count) / requests);
    }
    return text;
}

// System calls per request, counted by perf trace attached to the server (service: 0, C: 1);
// the label lists them by name.
void BM_SystemCalls(benchmark::State& state) {
    const RequestCase& request = kRequests.at(static_cast<std::size_t>(state.range(0)));
    const bool measureService = state.range(1) == 0;
    if (systemLog(state) == nullptr) {
        return;
    }
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    const auto server = measureService ? bench::startService(install) : bench::startBaselineServer();
    if (!started(state, *server, measureService ? "the service" : "the C server") ||
        !askRepeatedly(state, *server, request, 50)) {
        return;
    }
    std::this_thread::sleep_for(50ms);  // the server is idle, waiting for the next client
    bench::SystemCallCount count(server->pid());
    if (!count.problem().empty()) {
        state.SkipWithError(count.problem().c_str());
        return;
    }
    for (auto _ : state) {
        if (!ask(*server, request)) {
            state.SkipWithError(fmt::format("{} was not answered {}", request.name, request.reply).c_str());
            return;
        }
    }
    std::this_thread::sleep_for(50ms);
    const auto calls = count.finish();
    const double requests = static_cast<double>(state.iterations());
    const auto total = calls.find("total");
    state.counters["syscalls"] = total == calls.end() ? 0 : static_cast<double>(total->second) / requests;
    state.SetLabel(
        fmt::format("{} {}: {}", measureService ? "service" : "C", request.name, breakdown(calls, requests)));
}
BENCHMARK(BM_SystemCalls)
    ->ArgNames({"request", "c_server"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(countFromEnvironment("QUILLWORT_BENCH_SYSCALL_REQUESTS", 1000))
    ->Unit(benchmark::kMicrosecond);

// The DISCONNECT round trip (no tunnel) and the service's CPU per DISCONNECT with that many
// extra processes on the machine, children of the benchmark in its PID namespace, where the
// service sees them.
void BM_DisconnectBesideProcesses(benchmark::State& state) {
    const RequestCase& disconnect = kRequests[1];
    if (systemLog(state) == nullptr) {
        return;
    }
    const bench::SleepingProcesses processes(static_cast<std::size_t>(state.range(0)));
    if (!processes.started()) {
        state.SkipWithError("the extra processes could not be started");
        return;
    }
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    const auto service = bench::startService(install);
    if (!started(state, *service, "the service") || !askRepeatedly(state, *service, disconnect, 10)) {
        return;
    }
    const double cpuBefore = bench::cpuTimeOf(service->pid()).total();
    for (auto _ : state) {
        if (!ask(*service, disconnect)) {
            state.SkipWithError("DISCONNECT was not answered OK");
            return;
        }
    }
    state.counters["service_cpu_us"] =
        (bench::cpuTimeOf(service->pid()).total() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DisconnectBesideProcesses)
    ->ArgName("processes")
    ->Arg(0)
    ->Arg(300)
    ->Arg(3000)
    ->Iterations(countFromEnvironment("QUILLWORT_BENCH_PROCESS_ROUNDS", 200))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The service's resident memory at start, while a crowd of idle clients is connected, and
// once they have all gone ("at start": after its first request). The service's time limits are stretched (×6)
// so that the whole crowd is held at once.
void BM_MemoryAfterIdleCrowd(benchmark::State& state) {
    if (systemLog(state) == nullptr) {
        return;
    }
    const testsupport::FakeOpenvpnInstallation install(testsupport::uniqueProgramName());
    const auto service = bench::startService(install, {"--time-scale", "6"});
    if (!started(state, *service, "the service") || !askRepeatedly(state, *service, kRequests[0], 1)) {
        return;
    }
    const std::size_t ownDescriptors = bench::openDescriptorsOf(service->pid());
    const std::size_t startKib = bench::residentKibOf(service->pid());
    std::size_t crowdKib = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::IdleClient>> crowd;
        for (std::int64_t index = 0; index < state.range(0); ++index) {
            crowd.push_back(std::make_unique<bench::IdleClient>(service->port()));
            if (!crowd.back()->connected()) {
                state.SkipWithError("an idle client could not connect");
                return;
            }
        }
        if (!bench::waitForDescriptors(service->pid(), ownDescriptors + crowd.size(), 60s)) {
            state.SkipWithError(fmt::format("the service took {} of the {} idle clients",
                                            bench::openDescriptorsOf(service->pid()) - ownDescriptors,
                                            crowd.size())
                                    .c_str());
            return;
        }
        crowdKib = bench::residentKibOf(service->pid());
        crowd.clear();
        if (!bench::waitForDescriptors(service->pid(), ownDescriptors, 60s)) {
            state.SkipWithError("the service kept connections of the crowd");
            return;
        }
    }
    std::this_thread::sleep_for(200ms);  // the service has closed the last one: it may tidy up
    if (!askRepeatedly(state, *service, kRequests[0], 1)) {
        return;
    }
    const double crowdSize = static_cast<double>(state.range(0));
    state.counters["rss_start_kib"] = static_cast<double>(startKib);
    state.counters["rss_crowd_kib"] = static_cast<double>(crowdKib);
    state.counters["rss_after_kib"] = static_cast<double>(bench::residentKibOf(service->pid()));
    state.counters["kib_per_idle_client"] =
        (static_cast<double>(crowdKib) - static_cast<double>(startKib)) / crowdSize;
}
BENCHMARK(BM_MemoryAfterIdleCrowd)
    ->ArgName("idle_clients")
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
