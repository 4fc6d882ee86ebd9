// Finds Debian's OpenVPN and tells why a real-OpenVPN test cannot run here.
#include "support/e2e_real_openvpn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "support/tcp_client.h"

namespace testsupport {

namespace {

// Works out whether tests against the installed OpenVPN can run here, and sets up a server for
// them. The checks build on one another (namespaces, then the OpenVPN program, then openssl and
// the tun device); the first obstacle comes back as text, and nullopt means there is none. The
// server class fills its temporary directory with a program copy, certificates, credentials and
// configuration before it starts the process. Readiness and client profiles are later read from
// files in that directory.
constexpr const char* kOpenssl = "/usr/bin/openssl";
// The copy's file name becomes the process's command name. At 14 characters it fits within the 15
// that Linux keeps, and it differs from "openvpn", so a search by that name passes over the
// server.
constexpr const char* kServerProgramName = "e2e-vpn-server";
constexpr const char* kCredentialCheck = QUILLWORT_SOURCE_DIR "/tests/e2e/check_credentials.sh";

// A tun device opened and given up at once, as the server does at start-up.
std::optional<std::string> tunDeviceProblem() {
    const int descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return fmt::format("no usable tun device: cannot open /dev/net/tun: {}", std::strerror(errno));
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The kernel replaces %d with the first free number, giving qwtest0 for instance. The zeroed
    // request and the limit of IFNAMSIZ - 1 keep the name terminated, and the interface, not being
    // persistent, vanishes when the descriptor is closed.
    std::strncpy(request.ifr_name, "qwtest%d", IFNAMSIZ - 1);
    const bool created = ::ioctl(descriptor, TUNSETIFF, &request) == 0;
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (!created) {
        return fmt::format("no usable tun device: cannot create a tun interface: {}", std::strerror(error));
    }
    return std::nullopt;
}

std::optional<std::string> namespaceProblem() {
    // Only the exact value "1" counts; any other value falls through to the reasons below.
    if (const char* own = std::getenv("QUILLWORT_OWN_NAMESPACE");
        own != nullptr && std::string_view(own) == "1") {
        return std::nullopt;
    }
    // The text is handed on as it is; a variable that is set but empty still counts as a reason.
    if (const char* problem = std::getenv("QUILLWORT_NAMESPACE_PROBLEM")) {
        return problem;
    }
    return "not in namespaces of its own: run it through tests/tools/in_own_namespace.sh (as ctest does)";
}

std::optional<std::string> programProblem() {
    if (auto problem = namespaceProblem()) {
        return problem;
    }
    if (::access(kRealOpenvpn, X_OK) != 0) {
        return fmt::format("OpenVPN is not installed ({} missing; Debian package openvpn)", kRealOpenvpn);
    }
    return std::nullopt;
}

std::optional<std::string> serverProblem() {
    if (auto problem = programProblem()) {
        return problem;
    }
    if (::access(kOpenssl, X_OK) != 0) {
        return fmt::format("openssl is not installed ({} missing; Debian package openssl)", kOpenssl);
    }
    // Comes last because it creates an interface for a moment: by now the namespace check has
    // passed.
    return tunDeviceProblem();
}

// Continuous integration runs every test: there a reason not to run is a failure, a fatal
// one, so that a fixture's test body does not run after the skip in its SetUp.
void failUnderContinuousIntegration(const std::string& reason) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
        GTEST_FAIL() << "CI=true, and this real-OpenVPN test cannot run: " << reason;
    }
}

// Hands the reason on unchanged, so that the caller can still skip with it. The failure is raised
// in a separate function because GTEST_FAIL returns without a value and so compiles only in a
// function returning void.
std::optional<std::string> reportedUnderContinuousIntegration(std::optional<std::string> reason) {
    if (reason) {
        failUnderContinuousIntegration(*reason);
    }
    return reason;
}

}  // namespace

std::optional<std::string> realOpenvpnProgramUnavailable() {
    return reportedUnderContinuousIntegration(programProblem());
}

std::optional<std::string> realOpenvpnUnavailable() {
    return reportedUnderContinuousIntegration(serverProblem());
}

namespace {

std::optional<std::string> tunDeviceForEveryUser() {
    constexpr const char* kTunDevice = "/dev/net/tun";
    struct stat device {};
    if (::stat(kTunDevice, &device) != 0) {
        return fmt::format("cannot examine {}: {}", kTunDevice, std::strerror(errno));
    }
    // All six read and write bits must be set: 0660 & 0666 gives 0660, which is not enough. Once
    // the node below has been mounted, stat sees that one, so a second call ends here.
    if ((device.st_mode & 0666) == 0666) {
        return std::nullopt;
    }
    if (auto problem = namespaceProblem()) {
        return fmt::format("{} is root's alone here, and {}", kTunDevice, *problem);
    }
    // Static, so that the directory lasts until the program ends and a later call finds the node
    // already made.
    static const TempDir nodes;  // holds the node while it stays mounted
    const auto node = nodes.path() / "tun";
    // The umask cuts the mode given to mknod, 0666 to 0644 under a umask of 022 for example, so
    // chmod sets it again. The new node takes its device number from the existing one and thus
    // leads to the same driver.
    if (!std::filesystem::exists(node) &&
        (::mknod(node.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 || ::chmod(node.c_str(), 0666) != 0)) {
        return fmt::format("cannot make a tun device node: {}", std::strerror(errno));
    }
    // Nothing mounted here reaches the machine's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(node.c_str(), kTunDevice, nullptr, MS_BIND, nullptr) != 0) {
        return fmt::format("cannot mount a tun device node of mode 0666 over {}: {}", kTunDevice,
                           std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> tunDeviceForEveryUserProblem() {
    return reportedUnderContinuousIntegration(tunDeviceForEveryUser());
}

void installStdinWrapper(const std::filesystem::path& path) {
    // Only the content is read from the source tree, so the mode that makes the wrapper executable
    // is given here.
    writeFile(path, readFile(QUILLWORT_SOURCE_DIR "/packaging/openvpn-stdin-wrapper"), 0755);
}

// The process starts last, since OpenVPN reads its configuration and the certificates named there
// at start-up. The port is chosen before the body runs because serverConfiguration writes it into
// the file.
LoopbackOpenvpnServer::LoopbackOpenvpnServer(const std::string& user, const std::string& password,
                                             const std::string& extraConfiguration)
    : port_(freeLoopbackPort()) {
    const auto program = directory_ / kServerProgramName;
    std::filesystem::copy_file(kRealOpenvpn, program);
    makeCertificates();
    // Name on the first line and password on the second, the layout of the file that OpenVPN hands
    // to a via-file script.
    writeFile(directory_ / "expected-credentials", fmt::format("{}\n{}\n", user, password), 0600);
    writeFile(directory_ / "server.conf", serverConfiguration(extraConfiguration), 0600);
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{program.string(), "--config", (directory_ / "server.conf").string()},
        directory_.path(), directory_ / "server.log");
}

// An elliptic-curve certificate authority and a server certificate signed by it.
void LoopbackOpenvpnServer::makeCertificates() const {
    // File names are relative, so the script must run in the server's directory; as it holds no
    // path of that directory, one static text serves every server. $key stands unquoted so that
    // the shell splits it into separate options, and set -e turns the first failing step into the
    // script's exit status.
    static const std::string script = fmt::format(
        "set -e\n"
        "key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "{0} req -x509 $key -keyout ca.key -out ca.crt -subj '/CN=quillwort e2e CA' -days 2\n"
        "{0} req $key -keyout server.key -out server.csr -subj '/CN=quillwort e2e server'\n"
        "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyAgreement\\n"
        "extendedKeyUsage=serverAuth\\n' > server.ext\n"
        "{0} x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile server.ext\n",
        kOpenssl);
    const auto result = runCommand({"/bin/sh", "-c", script}, directory_.path());
    if (result.status != 0) {
        throw std::runtime_error("making the test certificates failed: " + result.output);
    }
}

std::string LoopbackOpenvpnServer::serverConfiguration(const std::string& extraConfiguration) const {
    const auto& here = directory_.path();
    // With no client certificate to take a common name from, username-as-common-name supplies one.
    // Script-security 2 is what lets OpenVPN run the credential check, to which it adds the path
    // of the client's credentials file as last argument. No Diffie-Hellman file is needed, as the
    // key exchange uses elliptic curves.
    return fmt::format(
        "dev tun\n"
        "ifconfig-noexec\n"
        "route-noexec\n"
        "proto tcp-server\n"
        "local 127.0.0.1\n"
        "lport {port}\n"
        "ca {dir}/ca.crt\n"
        "cert {dir}/server.crt\n"
        "key {dir}/server.key\n"
        "dh none\n"
        "topology subnet\n"
        "server 10.213.0.0 255.255.255.0\n"
        "verify-client-cert none\n"
        "username-as-common-name\n"
        "script-security 2\n"
        "auth-user-pass-verify \"/bin/sh {check} {dir}/expected-credentials\" via-file\n"
        "verb 3\n"
        "{extra}",
        fmt::arg("port", port_), fmt::arg("dir", here.string()), fmt::arg("check", kCredentialCheck),
        fmt::arg("extra", extraConfiguration));
}

bool LoopbackOpenvpnServer::waitUntilReady(std::chrono::milliseconds timeout) {
    // An exit also ends the wait, so a server that fails at start-up doesn't use up the timeout;
    // the check afterwards tells that case from readiness. Not to be called after stop(), which
    // leaves process_ empty.
    return waitUntil(timeout,
                     [this] {
                         return log().find("Initialization Sequence Completed") != std::string::npos ||
                                process_->hasExited();
                     }) &&
           !process_->hasExited();
}

std::string LoopbackOpenvpnServer::clientProfile(std::string_view device) const {
    // The certificate authority inline: the confined service's OpenVPN reads no file
    // outside the installation directory's parent.
    return fmt::format(
        "client\n"
        "dev {}\n"
        "proto tcp-client\n"
        "remote 127.0.0.1 {}\n"
        "ifconfig-noexec\n"
        "route-noexec\n"
        "<ca>\n{}</ca>\n"
        "verb 3\n",
        device, port_, readFile(directory_ / "ca.crt"));
}

// Unlike clientProfile, this leaves out ifconfig-noexec and route-noexec, so the client applies
// the pushed address itself. The profile names the copied certificate by path, so `directory` must
// still exist when the client starts.
std::string LoopbackOpenvpnServer::clientProfileWithTunDevice(const std::filesystem::path& directory) const {
    writeFile(directory / "ca.crt", readFile(directory_ / "ca.crt"), 0644);
    return fmt::format(
        "client\n"
        "dev tun\n"
        "proto tcp-client\n"
        "remote 127.0.0.1 {}\n"
        "ca {}\n"
        "verb 3\n",
        port_, (directory / "ca.crt").string());
}

std::string LoopbackOpenvpnServer::log() const {
    return readFile(directory_ / "server.log");
}

}  // namespace testsupport
