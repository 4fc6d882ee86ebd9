// packaging/openvpn-stdin-wrapper: which argument it rewrites, and that it runs the real
// program in its own place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/e2e_processes.h"
#include "support/e2e_real_openvpn.h"
#include "support/temp_dir.h"

namespace {

// Runs the wrapper script with a small script in OpenVPN's place, and compares what that script
// prints with the arguments expected to reach it. Each RewriteCase pairs the arguments given with
// those passed on, and the parameterized test runs once for each. A separate test leaves the
// target unset and asks the default program for its version.
constexpr const char* kWrapper = QUILLWORT_SOURCE_DIR "/packaging/openvpn-stdin-wrapper";

// A stand-in for OpenVPN that shows its parent process and its arguments, one per line.
constexpr const char* kShowArguments =
    "#!/bin/sh\n"
    "echo \"parent $PPID\"\n"
    "for argument do printf '[%s]\\n' \"$argument\"; done\n";

// The name also becomes the test's name suffix, so it must be unique and hold only letters, digits
// and underscores.
struct RewriteCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> passedOn;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RewriteCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const RewriteCase& rewriteCase, std::ostream* out) {
    *out << rewriteCase.name;
}

class StdinWrapperTest : public testing::TestWithParam<RewriteCase> {
protected:
    testsupport::TempDir scratch_;
};

TEST_P(StdinWrapperTest, ReplacesOnlyThePasswordSourceOfTheManagementOption) {
    const auto target = scratch_ / "openvpn";
    // The file must be executable, as the wrapper runs it directly.
    testsupport::writeFile(target, kShowArguments, 0755);
    std::vector<std::string> command{"/usr/bin/env", "QUILLWORT_OPENVPN=" + target.string(), "/bin/sh",
                                     kWrapper};
    command.insert(command.end(), GetParam().arguments.begin(), GetParam().arguments.end());

    const auto result = testsupport::runCommand(command, scratch_.path());

    // Executed in place: the stand-in's parent is this test, not a shell in between.
    std::string expected = "parent " + std::to_string(::getpid()) + "\n";
    // The brackets make empty and blank arguments visible: "" must come out as "[]" and "a  b" as
    // "[a  b]", with both blanks.
    for (const auto& argument : GetParam().passedOn) {
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, expected);
}

// Only a "stdin" standing third after --management becomes /dev/stdin. In "--management stdin 1 pw
// stdin" the third is "pw", so both "stdin" words stay. The last case catches missing quotes in
// the script: unquoted, "" would vanish, "a  b" would split in two and "*" could turn into file
// names.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StdinWrapperTest,
    testing::Values(RewriteCase{"service_command_line",
                                {"--verb", "3", "--auth-nocache", "--management", "127.0.0.1", "12345",
                                 "stdin", "--float", "--config", "/etc/q/client.ovpn"},
                                {"--verb", "3", "--auth-nocache", "--management", "127.0.0.1", "12345",
                                 "/dev/stdin", "--float", "--config", "/etc/q/client.ovpn"}},
                    RewriteCase{"stdin_elsewhere_is_left_alone",
                                {"stdin", "--config", "stdin", "--management", "stdin", "1", "pw", "stdin"},
                                {"stdin", "--config", "stdin", "--management", "stdin", "1", "pw", "stdin"}},
                    RewriteCase{"password_file_is_left_alone",
                                {"--management", "127.0.0.1", "12345", "/etc/q/pw"},
                                {"--management", "127.0.0.1", "12345", "/etc/q/pw"}},
                    RewriteCase{"management_without_password_source",
                                {"--management", "127.0.0.1", "12345"},
                                {"--management", "127.0.0.1", "12345"}},
                    RewriteCase{"empty_and_blank_arguments_survive",
                                {"", "a  b", "--management", "h", "p", "stdin", "*"},
                                {"", "a  b", "--management", "h", "p", "/dev/stdin", "*"}}),
    [](const testing::TestParamInfo<RewriteCase>& caseInfo) { return std::string(caseInfo.param.name); });

// env -u removes any QUILLWORT_OPENVPN inherited from the test's own environment, which would
// otherwise choose the program.
TEST(StdinWrapperDefaultTest, RunsDebiansOpenvpnByDefault) {
    if (const auto reason = testsupport::realOpenvpnProgramUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    testsupport::TempDir scratch;
    const auto result = testsupport::runCommand(
        {"/usr/bin/env", "-u", "QUILLWORT_OPENVPN", "/bin/sh", kWrapper, "--version"}, scratch.path());
    // Judged by the text alone, not the exit status; any 2.x version will do.
    EXPECT_NE(result.output.find("OpenVPN 2."), std::string::npos) << result.output;
}

}  // namespace
