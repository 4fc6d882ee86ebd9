// The pre-flight check refuses an installation directory or program that others than root can change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"
#include "tunnel/preflight_checks.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// How the installation is laid out around a program that is otherwise fine.
enum class Layout {
    rootsAlone,                  // directory and program root's, 0755
    directoryGroupWritable,      // directory 0775
    directoryOwnedByAnother,     // directory owned by uid 65534
    programOthersWritable,       // program 0757
    programOwnedByAnother,       // program owned by uid 65534
    linkToWritableTarget,        // program a link to a file elsewhere that is 0757
    linkToRootsTarget,           // program a link to a root-owned 0755 file elsewhere
    linkIntoWritableDirectory,   // program a link to a root-owned file in a 0777 directory
    linkThroughStickyDirectory,  // program a link to a root-owned file in a 1777 directory
    linkOwnedByAnother,          // program a link owned by uid 65534 in a sticky directory
};

struct OwnershipCase {
    const char* name;
    Layout layout;
    PreflightOutcome outcome;
    // The log line of a refusal: "DIR" stands for the installation directory, "PROGRAM" for
    // the program's path in it, "ELSEWHERE" for the directory outside it.
    const char* reason;
};

void PrintTo(const OwnershipCase& entry, std::ostream* out) {
    *out << entry.name;
}

std::string replaced(std::string text, std::string_view mark, const std::string& value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

class SanityCheckOwnershipTest : public testing::TestWithParam<OwnershipCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "files of root and of another user can be laid out by root only";
        }
        ::chmod(directory().c_str(), 0755);
        ::chmod(elsewhere_.path().c_str(), 0755);
    }

    fs::path directory() const { return settings_.installDirectory(); }
    fs::path program() const { return settings_.programPath(); }

    // A root-owned executable file of that mode in a new directory of that mode elsewhere.
    fs::path targetElsewhere(const std::string& directoryName, unsigned directoryMode, unsigned fileMode) {
        const fs::path folder = elsewhere_.path() / directoryName;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), directoryMode);
        testsupport::writeFile(folder / "openvpn", "#!/bin/sh\n", fileMode);
        return folder / "openvpn";
    }

    void lay(Layout layout) {
        if (layout != Layout::linkToWritableTarget && layout != Layout::linkToRootsTarget &&
            layout != Layout::linkIntoWritableDirectory && layout != Layout::linkThroughStickyDirectory &&
            layout != Layout::linkOwnedByAnother) {
            testsupport::writeFile(program(), "#!/bin/sh\n", 0755);
        }
        switch (layout) {
            case Layout::rootsAlone:
                break;
            case Layout::directoryGroupWritable:
                ::chmod(directory().c_str(), 0775);
                break;
            case Layout::directoryOwnedByAnother:
                ASSERT_EQ(::chown(directory().c_str(), kOtherUser, 0), 0);
                break;
            case Layout::programOthersWritable:
                ::chmod(program().c_str(), 0757);
                break;
            case Layout::programOwnedByAnother:
                ASSERT_EQ(::chown(program().c_str(), kOtherUser, 0), 0);
                break;
            case Layout::linkToWritableTarget:
                fs::create_symlink(targetElsewhere("target", 0755, 0757), program());
                break;
            case Layout::linkToRootsTarget:
                fs::create_symlink(targetElsewhere("target", 0755, 0755), program());
                break;
            case Layout::linkIntoWritableDirectory:
                fs::create_symlink(targetElsewhere("open", 0777, 0755), program());
                break;
            case Layout::linkThroughStickyDirectory:
                fs::create_symlink(targetElsewhere("sticky", 01777, 0755), program());
                break;
            case Layout::linkOwnedByAnother: {
                // In a sticky directory the link's owner could replace it with a link of its choice.
                const fs::path sticky = elsewhere_.path() / "sticky";
                const fs::path link = sticky / "link";
                fs::create_directory(sticky);
                fs::create_symlink(targetElsewhere("target", 0755, 0755), link);
                ::chmod(sticky.c_str(), 01777);
                ASSERT_EQ(::lchown(link.c_str(), kOtherUser, 0), 0);
                fs::create_symlink(link, program());
                break;
            }
        }
    }

    testsupport::TunnelSettings settings_;
    testsupport::TempDir elsewhere_;
};

TEST_P(SanityCheckOwnershipTest, RefusesWhatOthersThanRootCanChangeAndSaysWhich) {
    const OwnershipCase& check = GetParam();
    lay(check.layout);
    testsupport::CapturedLog log;

    const auto failure = sanityCheck(settings_.settings(), log);
    if (check.reason != nullptr) {
        const std::string expected = replaced(
            replaced(replaced(check.reason, "PROGRAM", program().string()), "DIR", directory().string()),
            "ELSEWHERE", elsewhere_.path().string());
        // The refusal as logged is the cause told to the client.
        EXPECT_EQ(failure, (PreflightFailure{check.outcome, expected}));
        EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
    } else {
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"sanitory check if ok"});
    }
}

constexpr auto kDirectoryRefused = PreflightOutcome::directoryNotRootsAlone;
constexpr auto kProgramRefused = PreflightOutcome::programNotRootsAlone;

INSTANTIATE_TEST_SUITE_P(
    Layouts, SanityCheckOwnershipTest,
    testing::Values(
        OwnershipCase{"RootsAlone", Layout::rootsAlone, PreflightOutcome::passed, nullptr},
        OwnershipCase{"DirectoryGroupWritable", Layout::directoryGroupWritable, kDirectoryRefused,
                      "installation directory DIR refused: DIR can be changed by others than root "
                      "(owner uid 0, mode 0775)"},
        OwnershipCase{"DirectoryOwnedByAnother", Layout::directoryOwnedByAnother, kDirectoryRefused,
                      "installation directory DIR refused: DIR can be changed by others than root "
                      "(owner uid 65534, mode 0755)"},
        OwnershipCase{"ProgramOthersWritable", Layout::programOthersWritable, kProgramRefused,
                      "program PROGRAM refused: PROGRAM can be changed by others than root "
                      "(owner uid 0, mode 0757)"},
        OwnershipCase{"ProgramOwnedByAnother", Layout::programOwnedByAnother, kProgramRefused,
                      "program PROGRAM refused: PROGRAM can be changed by others than root "
                      "(owner uid 65534, mode 0755)"},
        OwnershipCase{"LinkToWritableTarget", Layout::linkToWritableTarget, kProgramRefused,
                      "program PROGRAM refused: ELSEWHERE/target/openvpn can be changed by others than root "
                      "(owner uid 0, mode 0757)"},
        OwnershipCase{"LinkToRootsTarget", Layout::linkToRootsTarget, PreflightOutcome::passed, nullptr},
        OwnershipCase{"LinkIntoWritableDirectory", Layout::linkIntoWritableDirectory, kProgramRefused,
                      "program PROGRAM refused: ELSEWHERE/open can be changed by others than root "
                      "(owner uid 0, mode 0777)"},
        OwnershipCase{"LinkThroughStickyDirectory", Layout::linkThroughStickyDirectory,
                      PreflightOutcome::passed, nullptr},
        OwnershipCase{"LinkOwnedByAnother", Layout::linkOwnedByAnother, kProgramRefused,
                      "program PROGRAM refused: ELSEWHERE/sticky/link can be changed by others than root "
                      "(owner uid 65534, mode 0777)"}),
    [](const testing::TestParamInfo<OwnershipCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tunnel
