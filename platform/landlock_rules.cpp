// Builds the service's Landlock rules from its paths and the kernel's ABI: plain data, no calls.
#include "platform/landlock_rules.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace platform::landlock {

namespace {

constexpr AccessMask kReadOnly = kReadFile | kReadDir;
constexpr AccessMask kReadExecute = kReadOnly | kExecute;
// The devices OpenVPN and the service open for reading and writing. O_TRUNC on a device
// truncates nothing, but a shell's "> /dev/null" asks for it.
constexpr AccessMask kDevice = kReadFile | kWriteFile | kTruncate;
// Everything a process does with its own files, but running them or making device nodes.
constexpr AccessMask kOwnFiles = kReadOnly | kWriteFile | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg |
                                 kMakeSock | kMakeFifo | kMakeSym | kRefer | kTruncate;

// The system's programs and libraries (the dynamic loader, the C library, OpenSSL, the
// shell that runs the stdin wrapper, OpenVPN). On a merged /usr the others are links to
// directories below /usr and add nothing.
constexpr std::array kProgramDirectories = {"/usr", "/bin", "/sbin", "/lib", "/lib64"};
// What the service and OpenVPN read in /etc, and nothing else there (no /etc/shadow, no
// /etc/ssl/private): the resolver's and the name service's files, the TLS trust store and
// OpenSSL's configuration, the time zone, users and groups, the loader's cache and
// configuration, protocol and service names. A link is followed to its target by the rule.
// Entries missing on a machine are left out when the rules are applied.
constexpr std::array kSystemFilesInEtc = {
    "/etc/resolv.conf",     "/etc/nsswitch.conf",   "/etc/hosts",
    "/etc/host.conf",       "/etc/gai.conf",        "/etc/ssl/certs",
    "/etc/ssl/openssl.cnf", "/etc/ca-certificates", "/etc/ca-certificates.conf",
    "/etc/pki/tls/certs",   "/etc/pki/ca-trust",    "/etc/pki/tls/openssl.cnf",
    "/etc/localtime",       "/etc/passwd",          "/etc/group",
    "/etc/ld.so.cache",     "/etc/ld.so.conf",      "/etc/ld.so.conf.d",
    "/etc/ld.so.preload",   "/etc/protocols",       "/etc/services",
};
// The random devices (OpenSSL falls back on them where getrandom is missing) and /dev/null.
constexpr std::array kPlainDevices = {"/dev/null", "/dev/urandom", "/dev/random"};

constexpr std::array<std::pair<int, AccessMask>, 3> kRightsAddedByAbi = {{
    {2, kRefer},
    {3, kTruncate},
    {5, kIoctlDev},
}};

constexpr std::array<std::pair<AccessMask, const char*>, 16> kRightNames = {{
    {kExecute, "EXECUTE"},
    {kWriteFile, "WRITE_FILE"},
    {kReadFile, "READ_FILE"},
    {kReadDir, "READ_DIR"},
    {kRemoveDir, "REMOVE_DIR"},
    {kRemoveFile, "REMOVE_FILE"},
    {kMakeChar, "MAKE_CHAR"},
    {kMakeDir, "MAKE_DIR"},
    {kMakeReg, "MAKE_REG"},
    {kMakeSock, "MAKE_SOCK"},
    {kMakeFifo, "MAKE_FIFO"},
    {kMakeBlock, "MAKE_BLOCK"},
    {kMakeSym, "MAKE_SYM"},
    {kRefer, "REFER"},
    {kTruncate, "TRUNCATE"},
    {kIoctlDev, "IOCTL_DEV"},
}};

}  // namespace

AccessMask handledAccess(int abi) {
    if (abi < 1) {
        return 0;
    }
    AccessMask access = kMakeSym * 2 - 1;  // ABI 1: every right up to MAKE_SYM
    for (const auto& [since, right] : kRightsAddedByAbi) {
        if (abi >= since) {
            access |= right;
        }
    }
    return access;
}

// Connecting to an abstract Unix socket made outside the service's domain (an X server's,
// a session bus's) is refused: neither the service nor OpenVPN uses one. The system log
// is unaffected: /dev/log is a socket with a name in the file system, which this scope
// does not cover, and Landlock's file rights do not cover connecting to it either.
//
// Signals are deliberately left unscoped. A service started anew (after a crash, or by
// hand) runs in a Landlock domain of its own and must still end the tunnel that its
// earlier run launched in the earlier domain; with signals scoped it could not.
std::uint64_t scopes(int abi) {
    return abi >= 6 ? kScopeAbstractUnixSocket : 0;
}

std::string installationRuleDirectory(const std::string& installDirectory) {
    std::filesystem::path directory = std::filesystem::path(installDirectory).lexically_normal();
    if (!directory.has_filename() && directory.has_relative_path()) {
        directory = directory.parent_path();  // "/opt/q/" names /opt/q
    }
    // / and /etc hold what is not the service's to read (/etc/shadow, other programs' keys):
    // a parent there gets no rule, the installation directory gets its own.
    const std::string parent = directory.parent_path().string();
    const bool shared = parent == "/" || parent == "/etc" || parent.starts_with("/etc/");
    return shared ? directory.string() : parent;
}

Ruleset confinementRuleset(int abi, const ConfinedPaths& paths) {
    Ruleset ruleset{handledAccess(abi), scopes(abi), {}};
    // One rule per path: a path named twice (the installation directory's parent may be
    // /etc) gets both rights.
    const auto grant = [&ruleset](const std::string& path, AccessMask access) {
        const auto same = std::find_if(ruleset.rules.begin(), ruleset.rules.end(),
                                       [&path](const PathRule& rule) { return rule.path == path; });
        if (same != ruleset.rules.end()) {
            same->access |= access & ruleset.handledAccess;
        } else {
            ruleset.rules.push_back({path, access & ruleset.handledAccess});
        }
    };
    for (const char* directory : kProgramDirectories) {
        grant(directory, kReadExecute);
    }
    for (const char* entry : kSystemFilesInEtc) {
        grant(entry, kReadOnly);
    }
    if (paths.resolverDirectory) {
        grant(*paths.resolverDirectory, kReadOnly);
    }
    grant(installationRuleDirectory(paths.installDirectory), kReadExecute);
    grant("/proc", kReadOnly);
    grant("/sys", kReadOnly);
    grant("/dev/net/tun", kDevice | kIoctlDev);  // OpenVPN sets the device up by ioctl
    for (const char* device : kPlainDevices) {
        grant(device, kDevice);
    }
    grant(paths.runtimeDirectory, kOwnFiles);
    return ruleset;
}

std::string describeAccess(AccessMask access) {
    std::string text;
    for (const auto& [right, name] : kRightNames) {
        if ((access & right) != 0) {
            text += text.empty() ? "" : "|";
            text += name;
        }
    }
    return text.empty() ? "none" : text;
}

}  // namespace platform::landlock
