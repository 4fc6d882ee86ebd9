// The real service bringing a real OpenVPN tunnel up and down, driven through its control port alone.
#include "harness/tunnel_service.h"

#include "harness/bench_environment.h"
#include "support/e2e_real_openvpn.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"

namespace bench {

std::vector<std::string> serviceOptions(const testsupport::ServiceDirectories& directories) {
    return directories.daemonOptions();
}

TunnelService::TunnelService(const std::string& profileText) {
    testsupport::installStdinWrapper(directories_.installDirectory() / "openvpn");
    testsupport::writeFile(directories_.installDirectory() / "client.ovpn", profileText, 0600);
    daemon_ = std::make_unique<testsupport::DaemonProcess>(
        serviceOptions(directories_), true, fromEnvironment("QUILLWORT_BENCH_DAEMON", QUILLWORTD_PATH));
}

// A tunnel still up is taken down, so that its OpenVPN does not outlive the service.
TunnelService::~TunnelService() {
    if (daemon_->port() != 0) {
        ask("DISCONNECT\n", std::chrono::seconds(30));
    }
}

bool TunnelService::started() {
    return daemon_->waitUntilListening();
}

std::optional<TunnelService::Answer> TunnelService::ask(const std::string& request,
                                                        std::chrono::milliseconds ceiling) const {
    const auto sent = std::chrono::steady_clock::now();
    auto reply = testsupport::exchange(daemon_->port(), request, ceiling);
    if (!reply) {
        return std::nullopt;
    }
    return Answer{std::move(*reply), std::chrono::steady_clock::now() - sent};
}

}  // namespace bench
