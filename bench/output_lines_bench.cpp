// Cost per byte of cutting the tunnel program's output into log lines, for 1, 16 and 64 MiB
// arriving in 4 KiB reads. Flat bytes/second across the sizes shows that it is linear, also
// for one line far longer than the 1024 bytes kept.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/line_splitter.h"

namespace {

constexpr std::size_t kMebibyte = 1024 * 1024;
constexpr std::size_t kRead = 4096;
constexpr std::size_t kLimit = 1024;

// OpenVPN's usual output: time-stamped lines of some 80 bytes.
std::string outputLines(std::size_t size) {
    static const std::string kLine =
        "2026-12-18 01:09:48 TCP: connect to [AF_INET]127.0.0.1:59279 failed: Connection refused\n";
    std::string lines;
    lines.reserve(size + kLine.size());
    while (lines.size() < size) {
        lines += kLine;
    }
    return lines;
}

void splitInReads(const std::string& bytes) {
    std::size_t count = 0;
    platform::LineSplitter splitter(kLimit, [&count](std::string_view line) { count += line.size(); });
    for (std::size_t offset = 0; offset < bytes.size(); offset += kRead) {
        splitter.take(std::string_view(bytes).substr(offset, kRead));
    }
    splitter.finish();
    benchmark::DoNotOptimize(count);
}

void BM_SplitOutputLines(benchmark::State& state) {
    const std::string bytes = outputLines(static_cast<std::size_t>(state.range(0)) * kMebibyte);
    for (auto _ : state) {
        splitInReads(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_SplitOneLongLine(benchmark::State& state) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)) * kMebibyte, 'x');
    for (auto _ : state) {
        splitInReads(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_SplitOutputLines)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitOneLongLine)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
