// A server the benchmarks measure (the service, or the bare C server beside it), as a child.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {
class FakeOpenvpnInstallation;
}

namespace bench {

// A server started as a child of the benchmark (its output thrown away), listening on
// 127.0.0.1:port; ended with
// SIGTERM (SIGKILL after five seconds) and reaped when the object goes.
class MeasuredServer {
public:
    MeasuredServer(const std::vector<std::string>& command, std::uint16_t port);
    ~MeasuredServer();
    MeasuredServer(const MeasuredServer&) = delete;
    MeasuredServer& operator=(const MeasuredServer&) = delete;

    // Waits, up to ten seconds, until the port is listening (without connecting to it, so
    // the server's figures start clean); false when the server could not start or listen.
    bool waitUntilListening() const;
    int pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

private:
    int pid_ = -1;
    std::uint16_t port_;
};

// The ports the two servers use: the service's built-in one, and the next. The benchmarks
// run in a network namespace of their own, where both are free.
constexpr std::uint16_t kServicePort = 8848;
constexpr std::uint16_t kBaselinePort = 8849;

// The real service (this build's quillwortd, or QUILLWORT_BENCH_DAEMON) with the fake OpenVPN installed, as
// built in apart from the installation and any further options.
std::unique_ptr<MeasuredServer> startService(const testsupport::FakeOpenvpnInstallation& install,
                                             const std::vector<std::string>& options = {});

// The bare C server (bench/baseline_server.c).
std::unique_ptr<MeasuredServer> startBaselineServer();

}  // namespace bench
