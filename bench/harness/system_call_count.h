// Counts the system calls a running process makes, by attaching strace to it.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace bench {

// While alive, strace (-c -f) is attached to the process and counts its system calls.
class SystemCallCount {
public:
    // Attaches and waits until strace says it is attached.
    explicit SystemCallCount(int pid);
    ~SystemCallCount();
    SystemCallCount(const SystemCallCount&) = delete;
    SystemCallCount& operator=(const SystemCallCount&) = delete;

    // Why strace could not be attached; empty when it is.
    const std::string& problem() const { return problem_; }
    // Detaches; the calls made meanwhile, by name, and under "total" their sum.
    std::map<std::string, std::size_t> finish();

private:
    testsupport::TempDir directory_;
    int stracePid_ = -1;
    std::string problem_;
};

}  // namespace bench
