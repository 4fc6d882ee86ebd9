// What /proc tells about a process the benchmarks measure: CPU time, resident memory, descriptors.
#pragma once

#include <chrono>
#include <cstddef>

namespace bench {

// CPU time the process has used so far, in microseconds, from utime and stime of
// /proc/PID/stat; the kernel counts them in clock ticks (10 ms on most machines).
struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};
CpuTime cpuTimeOf(int pid);

// Resident memory (VmRSS of /proc/PID/status) in KiB; 0 when the process has gone.
std::size_t residentKibOf(int pid);

// Descriptors the process holds open.
std::size_t openDescriptorsOf(int pid);

// Waits, up to the limit, until the process holds `count` descriptors; whether it did.
bool waitForDescriptors(int pid, std::size_t count, std::chrono::milliseconds limit);

}  // namespace bench
