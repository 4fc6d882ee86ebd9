// Reading a process's ids, capability sets and no_new_privs from /proc/<pid>/status.
#include "platform/process_credentials.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

// As the kernel writes it, lines around the credentials included.
constexpr const char* kStatus =
    "Name:\topenvpn\n"
    "Umask:\t0022\n"
    "State:\tS (sleeping)\n"
    "Uid:\t65534\t65534\t65534\t65534\n"
    "Gid:\t65533\t65533\t65533\t65532\n"
    "Groups:\t65534 \n"
    "CapInh:\t0000000000001000\n"
    "CapPrm:\t0000000000001000\n"
    "CapEff:\t0000000000000000\n"
    "CapBnd:\t000001ffffffffff\n"
    "CapAmb:\t0000000000001000\n"
    "NoNewPrivs:\t1\n"
    "Seccomp:\t0\n";

// Uses kStatus, where one set bit stands for one capability: CAP_NET_ADMIN is number 12, so its
// mask is 1 << 12 = 0x1000. The fourth group id differs from the other three, so a reader that
// repeated the first number four times would fail here.
TEST(ProcessCredentialsTest, ReadsIdsCapabilitySetsAndNoNewPrivs) {
    const auto credentials = parseProcessCredentials(kStatus);
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->userIds, (std::array<std::uint32_t, 4>{65534, 65534, 65534, 65534}));
    EXPECT_EQ(credentials->groupIds, (std::array<std::uint32_t, 4>{65533, 65533, 65533, 65532}));
    EXPECT_EQ(credentials->inheritable, capabilityBit(CAP_NET_ADMIN));
    EXPECT_EQ(credentials->permitted, capabilityBit(CAP_NET_ADMIN));
    EXPECT_EQ(credentials->effective, 0u);
    EXPECT_EQ(credentials->bounding, 0x1ffffffffffu);
    EXPECT_EQ(credentials->ambient, capabilityBit(CAP_NET_ADMIN));
    EXPECT_TRUE(credentials->noNewPrivileges);
}

TEST(ProcessCredentialsTest, RefusesATextWithALineMissingOrMisread) {
    const std::string status = kStatus;
    // The line must stand in kStatus exactly as given: otherwise find returns npos and erase
    // throws std::out_of_range, so a misspelt line ends the test instead of passing unnoticed.
    const auto without = [&](const std::string& line) {
        std::string text = status;
        text.erase(text.find(line), line.size());
        return text;
    };
    const auto replacing = [&](const std::string& line, const std::string& by) {
        std::string text = status;
        text.replace(text.find(line), line.size(), by);
        return text;
    };
    // Apart from the empty text, each entry spoils a single line: one left out, three user ids
    // instead of four, a mask ending in the non-hexadecimal zz, or a flag of 2 where only 0 and 1
    // have a meaning.
    for (const std::string& text :
         {without("CapAmb:\t0000000000001000\n"), without("Uid:\t65534\t65534\t65534\t65534\n"),
          without("NoNewPrivs:\t1\n"),
          replacing("Uid:\t65534\t65534\t65534\t65534", "Uid:\t65534\t65534\t65534"),
          replacing("CapEff:\t0000000000000000", "CapEff:\t00000000000000zz"),
          replacing("NoNewPrivs:\t1", "NoNewPrivs:\t2"), std::string()}) {
        EXPECT_FALSE(parseProcessCredentials(text).has_value()) << text;
    }
}

TEST(ProcessCredentialsTest, ReadsTheCallingProcessAsTheKernelSeesIt) {
    const auto credentials = readProcessCredentials();
    ASSERT_TRUE(credentials.has_value());
    // The kernel writes the real id first and the effective one second, so index 0 goes with
    // getuid and index 1 with geteuid.
    EXPECT_EQ(credentials->userIds[0], ::getuid());
    EXPECT_EQ(credentials->userIds[1], ::geteuid());
    EXPECT_EQ(credentials->groupIds[0], ::getgid());
    EXPECT_EQ(credentials->noNewPrivileges, ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1);
    // No process has a negative id, so there is no status to read and the result must be empty.
    EXPECT_FALSE(readProcessCredentials(-2).has_value());
}

}  // namespace
}  // namespace platform
