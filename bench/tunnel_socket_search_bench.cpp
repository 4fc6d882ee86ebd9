// Cost of telling whether a control client is the tunnel: the look through one process's
// descriptor table that a client costs while a tunnel runs (none while no tunnel runs),
// with as many descriptors as the process holds (OpenVPN holds about a dozen).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/socket_owner.h"

namespace {

void BM_SocketNotFoundInProcess(benchmark::State& state) {
    std::vector<int> held;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        held.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    for (auto _ : state) {
        // No socket has inode 1: every link is read.
        benchmark::DoNotOptimize(platform::findSocketInProcess(::getpid(), 1));
    }
    for (const int descriptor : held) {
        ::close(descriptor);
    }
}
BENCHMARK(BM_SocketNotFoundInProcess)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ChildrenOfProcess(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::childProcessIds(::getpid()));
    }
}
BENCHMARK(BM_ChildrenOfProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
