// Extra processes on the machine, as a benchmark's load: children that sleep until ended.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

// `count` children of the benchmark that sleep until they are killed (and reaped) when the
// object goes; they die with the benchmark too.
class SleepingProcesses {
public:
    explicit SleepingProcesses(std::size_t count);
    ~SleepingProcesses();
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;

    // Whether all of them were started.
    bool started() const;

private:
    std::size_t wanted_;
    std::vector<int> pids_;
};

}  // namespace bench
