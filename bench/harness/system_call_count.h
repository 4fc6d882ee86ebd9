// Counts the system calls a running process makes, by attaching perf trace to it.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace bench {

// While alive, perf trace (-s) is attached to the process and counts its system calls, through
// the kernel's tracepoints: unlike strace, it hardly slows the process, so the requests meet
// the process as they would untraced.
class SystemCallCount {
public:
    // Attaches, giving perf a second to set up.
    explicit SystemCallCount(int pid);
    ~SystemCallCount();
    SystemCallCount(const SystemCallCount&) = delete;
    SystemCallCount& operator=(const SystemCallCount&) = delete;

    // Why perf could not be attached; empty when it is.
    const std::string& problem() const { return problem_; }
    // Detaches; the calls made meanwhile, by name, and under "total" their sum.
    std::map<std::string, std::size_t> finish();

private:
    testsupport::TempDir directory_;
    int tracerPid_ = -1;
    std::string problem_;
};

}  // namespace bench
