// Landlock through its raw system calls: the ABI probe, the ruleset, the self-restriction.
#include "platform/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/error_text.h"
#include "platform/file_handle.h"

namespace platform::landlock {

namespace {

static_assert(kExecute == LANDLOCK_ACCESS_FS_EXECUTE && kMakeSym == LANDLOCK_ACCESS_FS_MAKE_SYM);
#ifdef LANDLOCK_ACCESS_FS_REFER
static_assert(kRefer == LANDLOCK_ACCESS_FS_REFER);
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
static_assert(kTruncate == LANDLOCK_ACCESS_FS_TRUNCATE);
#endif
#ifdef LANDLOCK_ACCESS_FS_IOCTL_DEV
static_assert(kIoctlDev == LANDLOCK_ACCESS_FS_IOCTL_DEV);
#endif
#ifdef LANDLOCK_SCOPE_SIGNAL
static_assert(kScopeAbstractUnixSocket == LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET &&
              kScopeSignal == LANDLOCK_SCOPE_SIGNAL);
#endif

// The ruleset attribute as the newest kernels read it. Older kernel headers (Debian 12's)
// know only its first field; older kernels accept the larger size as long as the fields
// they do not know are zero, which they are whenever their ABI does not offer them.
struct RulesetAttribute {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// landlock_path_beneath_attr is packed in the kernel's header.
struct __attribute__((packed)) PathBeneathAttribute {
    std::uint64_t allowedAccess = 0;
    std::int32_t parentDescriptor = -1;
};
static_assert(sizeof(PathBeneathAttribute) == sizeof(landlock_path_beneath_attr));

long createRuleset(const RulesetAttribute* attribute, std::size_t size, std::uint32_t flags) {
    return ::syscall(SYS_landlock_create_ruleset, attribute, size, flags);
}

// Adds one rule; an empty string when added or when the path does not exist (`skipped` set).
std::string addRule(int ruleset, const PathRule& rule, bool& skipped) {
    skipped = false;
    const FileHandle path(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
    if (!path.isOpen()) {
        skipped = errno == ENOENT || errno == ENOTDIR;
        return skipped ? "" : rule.path + ": " + errorText(errno);
    }
    // Directory rights on a file are refused by the kernel: a file gets its file rights.
    struct stat status {};
    if (::fstat(path.descriptor(), &status) != 0) {
        return rule.path + ": " + errorText(errno);
    }
    const AccessMask access = S_ISDIR(status.st_mode) ? rule.access : rule.access & kFileRights;
    const PathBeneathAttribute attribute{access, path.descriptor()};
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &attribute, 0) != 0) {
        return "rule for " + rule.path + ": " + errorText(errno);
    }
    return "";
}

bool setNoNewPrivileges() {
    return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace

int abiVersion() {
    const long version = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 && version <= INT_MAX ? static_cast<int>(version) : 0;
}

std::optional<std::string> resolverDirectory() {
    char* resolved = ::realpath("/etc/resolv.conf", nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    const std::string file(resolved);
    std::free(resolved);
    const auto slash = file.rfind('/');
    const std::string directory = file.substr(0, slash);
    if (directory == "/etc" || directory.starts_with("/etc/") || slash == 0) {
        return std::nullopt;
    }
    return directory;
}

Confinement restrictSelf(const Ruleset& ruleset) {
    Confinement confinement;
    const RulesetAttribute attribute{ruleset.handledAccess, 0, ruleset.scopes};
    const FileHandle rulesetDescriptor(static_cast<int>(createRuleset(&attribute, sizeof attribute, 0)));
    if (!rulesetDescriptor.isOpen()) {
        confinement.failure = "landlock_create_ruleset: " + errorText(errno);
        return confinement;
    }
    for (const PathRule& rule : ruleset.rules) {
        bool skipped = false;
        confinement.failure = addRule(rulesetDescriptor.descriptor(), rule, skipped);
        if (!confinement.failure.empty()) {
            return confinement;
        }
        if (skipped) {
            confinement.skippedPaths.push_back(rule.path);
        }
    }
    if (!setNoNewPrivileges()) {
        confinement.failure = "no_new_privs: " + errorText(errno);
        return confinement;
    }
    if (::syscall(SYS_landlock_restrict_self, rulesetDescriptor.descriptor(), 0) != 0) {
        confinement.failure = "landlock_restrict_self: " + errorText(errno);
        return confinement;
    }
    confinement.applied = true;
    return confinement;
}

}  // namespace platform::landlock
