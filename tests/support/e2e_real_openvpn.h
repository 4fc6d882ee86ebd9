// Debian's OpenVPN for the real-OpenVPN tests, and the reasons they skip (or fail under CI).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/e2e_processes.h"
#include "support/temp_dir.h"

namespace testsupport {

// Debian's OpenVPN, which the real-OpenVPN cases drive.
inline constexpr const char* kRealOpenvpn = "/usr/sbin/openvpn";

// Why a test that runs Debian's OpenVPN program cannot run here, or none: it runs only in
// namespaces of its own (tests/tools/in_own_namespace.sh, which ctest uses), where its
// processes meet no other "openvpn", and needs OpenVPN installed.
//
// Both checks are meant for `if (reason) GTEST_SKIP() << *reason;`. Under CI=true, where every
// test must run, a reason is also recorded as a failure of the current test.
std::optional<std::string> realOpenvpnProgramUnavailable();

// The same, and why the cases with an OpenVPN server cannot run (no openssl, no usable tun
// device), or none.
std::optional<std::string> realOpenvpnUnavailable();

// Makes the tun device usable by every user, as Debian's udev rules make it (mode 0666), for a
// test whose OpenVPN runs as a user other than root. Where /dev/net/tun is root's alone, a node
// of the same device with mode 0666 is mounted over it, in the test's own mount namespace only.
// Why that cannot be done, or none (under CI=true also a failure).
std::optional<std::string> tunDeviceForEveryUserProblem();

// Puts the service's packaged wrapper (packaging/openvpn-stdin-wrapper) at `path`: run there, it
// executes Debian's OpenVPN, or the program that QUILLWORT_OPENVPN names, with the management
// password read from its standard input.
void installStdinWrapper(const std::filesystem::path& path);

// An OpenVPN server on 127.0.0.1 for one test: its own copy of the OpenVPN program under
// another file name, a "dev tun" that is never configured (ifconfig-noexec, route-noexec),
// TCP on a free port, a certificate authority and server certificate made with openssl,
// no client certificates, and the one user name and password a small script lets in.
class LoopbackOpenvpnServer {
public:
    // `extraConfiguration` goes at the end of the server's configuration (pushed options, say).
    LoopbackOpenvpnServer(const std::string& user, const std::string& password,
                          const std::string& extraConfiguration = {});

    // Waits for the server's "Initialization Sequence Completed"; false when it exits or
    // stays silent.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    std::uint16_t port() const { return port_; }
    // Ends the server; its certificates stay for the client profile.
    void stop() { process_.reset(); }
    // A client profile for this server, as the service's client.ovpn, with its certificate
    // authority inline and the given device type ("null": no tunnel device; "tun": a tun
    // device that is opened but given no address or route).
    std::string clientProfile(std::string_view device = "null") const;
    // A client profile whose OpenVPN sets up a tun device of its own with the address the
    // server pushes (which takes CAP_NET_ADMIN), reading the server's certificate authority
    // from a copy it leaves in `directory` (readable by every user).
    std::string clientProfileWithTunDevice(const std::filesystem::path& directory) const;
    std::string log() const;

private:
    void makeCertificates() const;
    std::string serverConfiguration(const std::string& extraConfiguration) const;

    TempDir directory_;
    std::uint16_t port_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace testsupport
