#pragma once

#include "support/e2e_processes.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// Debian's OpenVPN, which the real-OpenVPN cases drive.
inline constexpr const char* kRealOpenvpn = "/usr/sbin/openvpn";

// Why the real-OpenVPN cases cannot run on this machine (no OpenVPN or openssl, no usable
// tun device), or none.
std::optional<std::string> realOpenvpnUnavailable();

// Held while a test may start or kill processes named "openvpn": a test run from another
// build tree on the same machine waits for it (ctest's resource lock covers one run only).
class OpenvpnProcessesLock {
public:
    OpenvpnProcessesLock();
    ~OpenvpnProcessesLock();
    OpenvpnProcessesLock(const OpenvpnProcessesLock&) = delete;
    OpenvpnProcessesLock& operator=(const OpenvpnProcessesLock&) = delete;

private:
    int descriptor_;
};

// An OpenVPN server on 127.0.0.1 for one test: its own copy of the OpenVPN program under
// another file name, a "dev tun" that is never configured (ifconfig-noexec, route-noexec),
// TCP on a free port, a certificate authority and server certificate made with openssl,
// no client certificates, and the one user name and password a small script lets in.
class LoopbackOpenvpnServer {
public:
    LoopbackOpenvpnServer(const std::string& user, const std::string& password);

    // Waits for the server's "Initialization Sequence Completed"; false when it exits or
    // stays silent.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    std::uint16_t port() const { return port_; }
    // Ends the server; its certificates stay for the client profile.
    void stop() { process_.reset(); }
    // A client profile for this server, as the service's client.ovpn.
    std::string clientProfile() const;
    std::string log() const;

private:
    void makeCertificates() const;
    std::string serverConfiguration() const;

    TempDir directory_;
    std::uint16_t port_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace testsupport
