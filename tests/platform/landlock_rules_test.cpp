// The Landlock rule list: what each ABI handles, what each rule grants, where the install rule goes.
#include "platform/landlock_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace platform::landlock {
namespace {

// The installation directory, the runtime directory and the optional resolver directory, in that
// order.
const ConfinedPaths kPaths{"/usr/local/etc/openvpn/quillwort", "/run/quillwort", "/run/systemd/resolve"};

// Indexes the rules by path for comparison. A map would quietly drop a second rule for the same
// path, so the failed insertion is reported as a test failure.
std::map<std::string, AccessMask> rulesByPath(const Ruleset& ruleset) {
    std::map<std::string, AccessMask> rules;
    for (const PathRule& rule : ruleset.rules) {
        EXPECT_TRUE(rules.emplace(rule.path, rule.access).second) << "two rules for " << rule.path;
    }
    return rules;
}

TEST(LandlockRulesTest, EachAbiHandlesEveryRightItKnowsAndScopesNoSignals) {
    struct Case {
        int abi;
        AccessMask handled;
        std::uint64_t scopes;
    };
    // Bits 0 to 12, the thirteen rights of the first ABI.
    const AccessMask abi1 = 0x1fff;  // EXECUTE .. MAKE_SYM
    // Rights only accumulate: ABI 2 adds kRefer, 3 adds kTruncate and 5 adds kIoctlDev, while 6
    // brings the first scope. ABI 0 stands for no Landlock, so nothing is handled.
    const Case cases[] = {
        {0, 0, 0},
        {1, abi1, 0},
        {2, abi1 | kRefer, 0},
        {3, abi1 | kRefer | kTruncate, 0},
        {4, abi1 | kRefer | kTruncate, 0},  // ABI 4 adds network rights only
        {5, abi1 | kRefer | kTruncate | kIoctlDev, 0},
        {6, abi1 | kRefer | kTruncate | kIoctlDev, kScopeAbstractUnixSocket},
        {7, abi1 | kRefer | kTruncate | kIoctlDev, kScopeAbstractUnixSocket},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handledAccess(c.abi), c.handled) << "ABI " << c.abi;
        EXPECT_EQ(scopes(c.abi), c.scopes) << "ABI " << c.abi;
        // Checked apart from the table, so that adding the signal scope to both the code and the
        // expected values still fails here.
        EXPECT_EQ(scopes(c.abi) & kScopeSignal, 0u) << "ABI " << c.abi;
    }
}

// The whole map is compared, so a missing path, an extra path or a changed right fails alike, and
// a new rule has to be entered here too. The files under /etc are listed one by one because a rule
// on /etc itself would open everything beneath it.
TEST(LandlockRulesTest, EachPathGetsItsRights) {
    constexpr AccessMask kReadOnly = kReadFile | kReadDir;
    constexpr AccessMask kReadExecute = kReadOnly | kExecute;
    constexpr AccessMask kDevice = kReadFile | kWriteFile | kTruncate;
    const std::map<std::string, AccessMask> expected = {
        {"/usr", kReadExecute},
        {"/bin", kReadExecute},
        {"/sbin", kReadExecute},
        {"/lib", kReadExecute},
        {"/lib64", kReadExecute},
        {"/etc/resolv.conf", kReadOnly},
        {"/etc/nsswitch.conf", kReadOnly},
        {"/etc/hosts", kReadOnly},
        {"/etc/host.conf", kReadOnly},
        {"/etc/gai.conf", kReadOnly},
        {"/etc/ssl/certs", kReadOnly},
        {"/etc/ssl/openssl.cnf", kReadOnly},
        {"/etc/ca-certificates", kReadOnly},
        {"/etc/ca-certificates.conf", kReadOnly},
        {"/etc/pki/tls/certs", kReadOnly},
        {"/etc/pki/ca-trust", kReadOnly},
        {"/etc/pki/tls/openssl.cnf", kReadOnly},
        {"/etc/localtime", kReadOnly},
        {"/etc/passwd", kReadOnly},
        {"/etc/group", kReadOnly},
        {"/etc/ld.so.cache", kReadOnly},
        {"/etc/ld.so.conf", kReadOnly},
        {"/etc/ld.so.conf.d", kReadOnly},
        {"/etc/ld.so.preload", kReadOnly},
        {"/etc/protocols", kReadOnly},
        {"/etc/services", kReadOnly},
        {"/run/systemd/resolve", kReadOnly},
        {"/usr/local/etc/openvpn", kReadExecute},
        {"/proc", kReadOnly},
        {"/sys", kReadOnly},
        {"/dev/net/tun", kDevice | kIoctlDev},
        {"/dev/null", kDevice},
        {"/dev/urandom", kDevice},
        {"/dev/random", kDevice},
        {"/run/quillwort", kReadOnly | kWriteFile | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg |
                               kMakeSock | kMakeFifo | kMakeSym | kRefer | kTruncate},
    };
    // ABI 7 handles all the rights used in the table, so none is masked out of the expected
    // values; kIoctlDev on /dev/net/tun, for one, is handled only from ABI 5 on.
    EXPECT_EQ(rulesByPath(confinementRuleset(7, kPaths)), expected);
}

// The kernel refuses a rule with a right its ruleset does not handle, a rule without rights,
// and a rule with directory rights on a file that is not a directory.
TEST(LandlockRulesTest, EveryRuleIsOneTheKernelAccepts) {
    // Starts at 1, because ABI 0 handles no rights and a rule could not then be both non-empty and
    // within the handled set.
    for (int abi = 1; abi <= 7; ++abi) {
        const Ruleset ruleset = confinementRuleset(abi, kPaths);
        EXPECT_EQ(ruleset.handledAccess, handledAccess(abi));
        for (const PathRule& rule : ruleset.rules) {
            EXPECT_NE(rule.access, 0u) << rule.path << " ABI " << abi;
            // No bit may lie outside the handled set. At ABI 1, for example, the runtime
            // directory's rule has to come without kRefer and kTruncate.
            EXPECT_EQ(rule.access & ~ruleset.handledAccess, 0u) << rule.path << " ABI " << abi;
            // These paths name device nodes, not directories, so a right such as kReadDir would
            // make the kernel refuse the rule.
            if (rule.path.starts_with("/dev/")) {
                EXPECT_EQ(rule.access & ~kFileRights, 0u) << rule.path << " ABI " << abi;
            }
        }
    }
}

TEST(LandlockRulesTest, OnlyTheRuntimeDirectoryIsWrittenAndNothingWrittenIsRun) {
    for (const PathRule& rule : confinementRuleset(7, kPaths).rules) {
        // Changing content, creating files and removing them each count as writing; one of the
        // three bits is enough.
        const bool writes = (rule.access & (kWriteFile | kMakeReg | kRemoveFile)) != 0;
        if (rule.path == kPaths.runtimeDirectory) {
            // The service can write here, so it must not be able to execute what it wrote, nor
            // create device nodes that would open a way to hardware.
            EXPECT_EQ(rule.access & (kExecute | kMakeChar | kMakeBlock | kIoctlDev), 0u);
        } else if (writes) {
            EXPECT_TRUE(rule.path.starts_with("/dev/")) << rule.path;
        }
    }
}

TEST(LandlockRulesTest, WithoutAResolverDirectoryThereIsNoRuleForIt) {
    // With std::nullopt as the resolver directory its rule disappears. The installation rule stays
    // on /etc/quillwort itself, since its parent is /etc.
    const auto rules = rulesByPath(confinementRuleset(7, {"/etc/quillwort", "/run/q", std::nullopt}));
    EXPECT_EQ(rules.count("/run/systemd/resolve"), 0u);
    EXPECT_EQ(rules.at("/etc/quillwort"), kReadFile | kReadDir | kExecute);
}

// Wherever the service's directories lie, no rule reaches the secrets of /etc: neither /etc
// itself nor / (a rule grants everything beneath its path).
TEST(LandlockRulesTest, NoRuleReachesTheShadowFilesOrPrivateKeys) {
    // Placements chosen to tempt the installation rule onto a parent that is too wide: /etc for
    // the second and third, / for "/quillwort", and /etc/openvpn, with its server key, for the
    // last. The trailing slash must not change the outcome.
    const ConfinedPaths placements[] = {
        kPaths,
        {"/etc/quillwort", "/run/quillwort", std::nullopt},
        {"/etc/quillwort/", "/run/quillwort", "/etc/resolvconf/run"},
        {"/quillwort", "/run/quillwort", std::nullopt},
        {"/etc/openvpn/quillwort", "/run/quillwort", std::nullopt},
    };
    for (const ConfinedPaths& paths : placements) {
        for (const PathRule& rule : confinementRuleset(7, paths).rules) {
            for (const std::string secret :
                 {"/etc/shadow", "/etc/gshadow", "/etc/ssl/private/key.pem", "/etc/openvpn/server/key.pem"}) {
                // The added slash makes the prefix end at a whole path component: "/etc/ssl/"
                // covers "/etc/ssl/private/key.pem", while a rule on "/etc/sh" would not count as
                // covering "/etc/shadow". The root is kept as it is, since "//" would match none
                // of the secrets.
                const std::string beneath = rule.path == "/" ? "/" : rule.path + "/";
                EXPECT_FALSE(secret == rule.path || secret.starts_with(beneath))
                    << rule.path << " reaches " << secret << " (installation " << paths.installDirectory
                    << ")";
            }
        }
    }
}

// The rule goes on the parent, which outlives a removed and recreated installation directory,
// unless that parent holds what the service must not read.
TEST(LandlockRulesTest, TheInstallationRuleGoesOnTheParentDirectory) {
    // Only the first and fifth cases move to the parent. "/opt/vpn/../quillwort" is first reduced
    // to "/opt/quillwort", which gives "/opt" and not "/opt/vpn/..". The others keep the directory
    // itself, because /etc, /etc/openvpn or / would grant too much.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/etc/openvpn/quillwort", "/usr/local/etc/openvpn"},
        {"/etc/openvpn/quillwort", "/etc/openvpn/quillwort"},
        {"/etc/quillwort", "/etc/quillwort"},
        {"/etc/quillwort/", "/etc/quillwort"},
        {"/opt/vpn/../quillwort", "/opt"},
        {"/quillwort", "/quillwort"},
    };
    for (const auto& [installDirectory, ruleDirectory] : cases) {
        EXPECT_EQ(installationRuleDirectory(installDirectory), ruleDirectory) << installDirectory;
    }
}

TEST(LandlockRulesTest, RightsAreDescribedByTheirKernelNames) {
    // An empty mask gives a word rather than an empty string; otherwise the names are joined with
    // "|" and carry no prefix.
    EXPECT_EQ(describeAccess(0), "none");
    EXPECT_EQ(describeAccess(kExecute | kReadFile | kIoctlDev), "EXECUTE|READ_FILE|IOCTL_DEV");
}

}  // namespace
}  // namespace platform::landlock
