// The file-system rules the service confines itself (and so its tunnel) to, per Landlock ABI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::landlock {

// The kernel's file-system access rights (the LANDLOCK_ACCESS_FS_* bits), named here so
// that the rule list is plain data; landlock.cpp checks them against the kernel's header.
using AccessMask = std::uint64_t;
inline constexpr AccessMask kExecute = 1ULL << 0;
inline constexpr AccessMask kWriteFile = 1ULL << 1;
inline constexpr AccessMask kReadFile = 1ULL << 2;
inline constexpr AccessMask kReadDir = 1ULL << 3;
inline constexpr AccessMask kRemoveDir = 1ULL << 4;
inline constexpr AccessMask kRemoveFile = 1ULL << 5;
inline constexpr AccessMask kMakeChar = 1ULL << 6;
inline constexpr AccessMask kMakeDir = 1ULL << 7;
inline constexpr AccessMask kMakeReg = 1ULL << 8;
inline constexpr AccessMask kMakeSock = 1ULL << 9;
inline constexpr AccessMask kMakeFifo = 1ULL << 10;
inline constexpr AccessMask kMakeBlock = 1ULL << 11;
inline constexpr AccessMask kMakeSym = 1ULL << 12;
inline constexpr AccessMask kRefer = 1ULL << 13;     // ABI 2: link or rename into another directory
inline constexpr AccessMask kTruncate = 1ULL << 14;  // ABI 3
inline constexpr AccessMask kIoctlDev = 1ULL << 15;  // ABI 5: device-specific ioctl

// The kernel's scopes (LANDLOCK_SCOPE_*, ABI 6).
inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Every right that may be granted on a file that is not a directory.
inline constexpr AccessMask kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

// What is allowed beneath one path (or on the one file it names).
struct PathRule {
    std::string path;
    AccessMask access = 0;
    bool operator==(const PathRule&) const = default;
};

struct Ruleset {
    AccessMask handledAccess = 0;  // everything not granted by a rule is refused
    std::uint64_t scopes = 0;
    std::vector<PathRule> rules;
};

// Where the service's own files lie. Paths are absolute.
struct ConfinedPaths {
    std::string installDirectory;
    std::string runtimeDirectory;
    // The directory of the file /etc/resolv.conf leads to, when that lies outside /etc
    // (systemd-resolved's /run/systemd/resolve, say): OpenVPN resolves its remote's name.
    std::optional<std::string> resolverDirectory;
};

// Every file-system right the given ABI knows.
AccessMask handledAccess(int abi);

// The scopes the service asks for under the given ABI.
std::uint64_t scopes(int abi);

// The directory whose rule covers the installation directory: its parent. A rule holds
// the directory's inode, not its name, so a rule on the installation directory itself
// would no longer apply once that directory is removed and made anew while the service
// runs; its parent's rule covers whatever directory is then found under the name. Where the
// parent is / or lies in /etc, whose other entries are not the service's to read
// (/etc/shadow, other programs' keys), the installation directory itself: made anew, it is
// then out of reach until a restart.
std::string installationRuleDirectory(const std::string& installDirectory);

// The service's rules under the given ABI (1 or later), each granting only rights the ABI
// knows. Paths that do not exist on the machine are left to the caller to skip; a rule's
// directory rights are left out by the caller where its path turns out to be a file.
Ruleset confinementRuleset(int abi, const ConfinedPaths& paths);

// "EXECUTE|READ_FILE|..." for log lines.
std::string describeAccess(AccessMask access);

}  // namespace platform::landlock
