// Extra processes on the machine, as a benchmark's load: children that sleep until ended.
#include "harness/sleeping_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

SleepingProcesses::SleepingProcesses(std::size_t count) : wanted_(count) {
    pids_.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls here: the benchmark has other threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) {
                ::pause();
            }
        }
        if (child < 0) {
            return;
        }
        pids_.push_back(child);
    }
}

SleepingProcesses::~SleepingProcesses() {
    for (const int pid : pids_) {
        ::kill(pid, SIGKILL);
    }
    for (const int pid : pids_) {
        ::waitpid(pid, nullptr, 0);
    }
}

bool SleepingProcesses::started() const {
    return pids_.size() == wanted_;
}

}  // namespace bench
