// DaemonProcess: the real quillwortd started for a test, with its stderr collected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

// The real quillwortd binary (or another build of it at `program`), started for a test with
// --log-stderr and the given options (by default on a free control port). Its stderr is
// collected for the test to read. A launcher, when given, is a command that the daemon's
// path and arguments are appended to and that ends by executing the daemon (in a namespace
// of its own, for instance). Without a --runtime-dir option it gets a temporary runtime
// directory of its own, removed when it goes.
class DaemonProcess {
public:
    explicit DaemonProcess(std::vector<std::string> options = {}, bool pickFreePort = true,
                           std::string program = QUILLWORTD_PATH, std::vector<std::string> launcher = {});
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Waits until the daemon reports its listening port; false when it exits or is silent
    // (by default, as long as only a hang takes).
    bool waitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::uint16_t port() const { return port_; }
    int pid() const { return pid_; }

    // Everything the daemon has written to stderr so far.
    std::string output() const;
    bool waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout);

    // Waits for the daemon to exit by itself; its exit status, or none on timeout. Once it
    // has exited, output() holds everything it wrote (once its pipe has been read to the end).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    void collectOutput(int descriptor);

    std::unique_ptr<TempDir> runtimeDirectory_;
    int pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::string output_;
    std::atomic<bool> outputEnded_ = false;
    std::thread reader_;
};

}  // namespace testsupport
