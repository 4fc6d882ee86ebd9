// Stands in for the machine's system log on /dev/log and counts what each process writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

// Binds /dev/log (a datagram socket, as syslog(3) expects) and drains it on a thread of its
// own, counting the lines per sending process (the "[PID]" of the line's tag). Only for a
// /dev of the benchmark's own (bench/in_bench_namespace.sh): it replaces whatever is there.
class SystemLogReader {
public:
    SystemLogReader();
    ~SystemLogReader();
    SystemLogReader(const SystemLogReader&) = delete;
    SystemLogReader& operator=(const SystemLogReader&) = delete;

    // Why /dev/log could not be bound; empty when the reader runs.
    const std::string& problem() const { return problem_; }
    // Lines received so far from that process.
    std::size_t linesFrom(int pid) const;
    // Waits until no line has arrived for `quiet`, so that the counts are complete.
    void waitUntilQuiet(std::chrono::milliseconds quiet) const;

private:
    void drain();
    std::size_t allLines() const;

    int descriptor_ = -1;
    std::string problem_;
    mutable std::mutex mutex_;
    std::map<int, std::size_t> linesPerProcess_;
    std::size_t allLines_ = 0;
    std::thread thread_;
};

}  // namespace bench
