// The real service bringing a real OpenVPN tunnel up and down, driven through its control port alone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/service_directories.h"

namespace bench {

// This build's quillwortd (or QUILLWORT_BENCH_DAEMON) with its own installation directory:
// the packaged stdin wrapper as "openvpn" in front of Debian's OpenVPN, and the given profile
// as client.ovpn. The service is asked only through its control port.
class TunnelService {
public:
    explicit TunnelService(const std::string& profileText);
    ~TunnelService();
    TunnelService(const TunnelService&) = delete;
    TunnelService& operator=(const TunnelService&) = delete;

    // Whether the service answers on its control port; its log otherwise.
    bool started();
    // The reply to a request, and the time from sending it to the reply's end (the service
    // closes the connection after its reply); none when no reply came within the ceiling.
    struct Answer {
        std::string reply;
        std::chrono::steady_clock::duration took;
    };
    std::optional<Answer> ask(const std::string& request, std::chrono::milliseconds ceiling) const;
    std::string log() const { return daemon_->output(); }

private:
    testsupport::ServiceDirectories directories_;
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
};

// The options the benchmark starts the service with, all in one place: the installation and
// runtime directories and nothing else, so that the service takes OpenVPN's management
// connection on its private socket in that runtime directory, with the durations it ships with.
std::vector<std::string> serviceOptions(const testsupport::ServiceDirectories& directories);

}  // namespace bench
