// Stands in for the machine's system log on /dev/log and counts what each process writes.
#include "harness/system_log_reader.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace bench {

namespace {

constexpr const char* kSocketPath = "/dev/log";

// The process id in a line's tag ("<29>Dec 18 05:30:46 quillwortd[47]: ..."), or 0.
int senderOf(std::string_view line) {
    // A missing "[" leaves open at npos, from which the second search also finds nothing, so the
    // check below covers both.
    const std::size_t open = line.find('[');
    const std::size_t close = line.find("]:", open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return 0;
    }
    int pid = 0;
    // For "[47]:" pid goes 0, 4, 47; any other character between the brackets yields 0.
    for (const char digit : line.substr(open + 1, close - open - 1)) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        pid = pid * 10 + (digit - '0');
    }
    return pid;
}

}  // namespace

SystemLogReader::SystemLogReader() {
    ::unlink(kSocketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
    descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        problem_ = std::string("cannot bind ") + kSocketPath + ": " + std::strerror(errno);
        return;
    }
    // Started last, once the bind has succeeded, so a joinable thread also tells the destructor
    // that the socket file is this reader's to remove.
    thread_ = std::thread([this] { drain(); });
}

SystemLogReader::~SystemLogReader() {
    if (thread_.joinable()) {
        ::shutdown(descriptor_, SHUT_RDWR);  // wakes the drain, which then sees the end
        thread_.join();
        ::unlink(kSocketPath);
    }
    // Closed only after the join, so that drain() never receives on a closed or reused descriptor;
    // a failed bind leaves a descriptor to close but no thread.
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void SystemLogReader::drain() {
    char line[2048];
    for (;;) {
        // Each call takes one datagram, counted as one line; bytes beyond the buffer are dropped.
        const ssize_t received = ::recv(descriptor_, line, sizeof line, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            return;
        }
        // Locked only after the blocking receive, so linesFrom() and allLines() need not wait for
        // the next line.
        const std::lock_guard lock(mutex_);
        ++linesPerProcess_[senderOf(std::string_view(line, static_cast<std::size_t>(received)))];
        ++allLines_;
    }
}

std::size_t SystemLogReader::linesFrom(int pid) const {
    const std::lock_guard lock(mutex_);
    const auto found = linesPerProcess_.find(pid);
    return found == linesPerProcess_.end() ? 0 : found->second;
}

std::size_t SystemLogReader::allLines() const {
    const std::lock_guard lock(mutex_);
    return allLines_;
}

// Compares the total over all processes before and after each sleep: with totals 5, 8, 8 it
// returns after the second sleep. Steady traffic from any sender prolongs the wait without limit.
void SystemLogReader::waitUntilQuiet(std::chrono::milliseconds quiet) const {
    for (std::size_t before = allLines();;) {
        std::this_thread::sleep_for(quiet);
        const std::size_t after = allLines();
        if (after == before) {
            return;
        }
        before = after;
    }
}

}  // namespace bench
