// What /proc tells about a process the benchmarks measure: CPU time, resident memory, descriptors.
#include "harness/process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

// Reads figures of another process from its /proc entries, and polls one of them, the descriptor
// count, until it reaches a wanted value. Each call opens its file or directory anew and keeps
// nothing. A process that has gone gives zeros, not an error.
CpuTime cpuTimeOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may itself contain spaces or parentheses, so fields are counted from the
    // last closing one.
    const std::size_t commandEnd = stat.rfind(')');
    if (commandEnd == std::string::npos) {
        return {};
    }
    // After the command name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(commandEnd + 2));
    std::string field;
    // Skips fields 3 to 13, which leaves utime next.
    for (int index = 3; index < 14; ++index) {
        fields >> field;
    }
    double userTicks = 0;
    double systemTicks = 0;
    fields >> userTicks >> systemTicks;
    // At 100 ticks a second a tick is 10000 microseconds, so 7 ticks give 70000.
    const double microsecondsPerTick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {userTicks * microsecondsPerTick, systemTicks * microsecondsPerTick};
}

std::size_t residentKibOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so that key is always a line's first word.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

std::size_t openDescriptorsOf(int pid) {
    std::error_code error;
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0
                 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

bool waitForDescriptors(int pid, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The match is exact, so a higher count keeps waiting too.
    while (openDescriptorsOf(pid) != count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace bench
