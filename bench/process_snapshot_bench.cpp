// Cost of one snapshot of the system's process table, as the old-instance check takes it.
#include <benchmark/benchmark.h>

#include "tunnel/kept/ja_process_info.h"

namespace {

void BM_ObtainFreshProcessList(benchmark::State& state) {
    std::int64_t processes = 0;
    for (auto _ : state) {
        tunnel::JAProcessInfo info;
        info.obtainFreshProcessList();
        processes = info.numberOfProcesses();
        benchmark::DoNotOptimize(processes);
    }
    state.counters["own_processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ObtainFreshProcessList)->Unit(benchmark::kMicrosecond);

}  // namespace
