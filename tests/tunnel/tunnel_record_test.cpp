// The tunnel record: what a restarted service takes for its tunnel, and what it never signals.
#include "tunnel/tunnel_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot_id.h"
#include "platform/process_handle.h"
#include "platform/run_loop.h"
#include "platform/runtime_directory.h"
#include "support/captured_log.h"
#include "support/e2e_processes.h"
#include "support/temp_dir.h"
#include "support/tunnel_environment.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TunnelRecordTextTest, ReadsBackWhatItWritesAndNothingElse) {
    const TunnelRecord record{4242, 987654321, "0c1d2e3f-aaaa-bbbb-cccc-0123456789ab", "openvpn"};
    const std::string text = formatTunnelRecord(record);
    EXPECT_EQ(parseTunnelRecord(text), record);
    for (const std::string& wrong : std::vector<std::string>{
             std::string(), text.substr(0, text.size() - 1),              // no last line end
             text + "extra\n",                                            // a line more
             "quillwort tunnel record 2" + text.substr(text.find('\n')),  // another format
             formatTunnelRecord({0, 1, "b", "p"}),                        // no process id 0
             formatTunnelRecord({-5, 1, "b", "p"}),                       // nor a negative one
             formatTunnelRecord({1, 1, "", "p"}),                         // empty boot id
             formatTunnelRecord({1, 1, "b", "two words"}),                // blank in the name
             formatTunnelRecord({1, 1, "b", "esc\x1b"}),                  // control character
             std::string("quillwort tunnel record 1\npid 12x\nstart 1\nboot b\nprogram p\n"),  // not a number
             std::string("quillwort tunnel record 1\nstart 1\npid 12\nboot b\nprogram p\n"),  // another order
         }) {
        EXPECT_EQ(parseTunnelRecord(wrong), std::nullopt) << wrong;
    }
}

// What the start finds: the runtime directory, the record in it, and the live process the
// record names.
enum class Found {
    matching,                 // that process, as launched
    processGone,              // a process that has ended since
    startTimeDiffers,         // the id of that process, another start time (the id was reused)
    bootIdDiffers,            // made before the system last started
    foreignProgram,           // a process of another program, and the record says so
    processOfForeignProgram,  // a process of another program, the record naming ours
    processOfAnotherUser,     // a process of our program's name that another user runs
    recordOfAnotherUser,      // the record's file belongs to another user
    recordNotPrivate,         // the record's file may be read by others (0644)
    directoryOfAnotherUser,   // the runtime directory belongs to another user
    directoryOpenToOthers,    // the runtime directory may be written by anyone (0777)
    parentSwapped,            // the parent swapped for one with a forged record once held
    garbage,                  // not a record
    linkToRecord,             // a symbolic link to a matching record elsewhere
    nothing,                  // no record at all
};

struct RecordCase {
    const char* name;
    Found found;
    bool adopted;
    const char* logged;  // the line about the record or the directory; none for no line
};

void PrintTo(const RecordCase& entry, std::ostream* out) {
    *out << entry.name;
}

constexpr std::uint32_t kOtherUser = testsupport::OtherUsersProcess::kUserId;

class AdoptRecordedTunnelTest : public testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: another user's files and processes, a root-only way";
        }
        testsupport::installTool("test_idle", settings_.programPath());
        testsupport::installTool("test_idle", foreignProgram_);
        fs::create_directory(scratch_.path() / "parent");
        settings_.settings().runtimeDirectory = runtimePath().string();
    }
    void TearDown() override {
        platform::mainRunLoop().restart();
        platform::mainRunLoop().poll();
    }

    fs::path runtimePath() const { return scratch_.path() / "parent" / "run"; }
    fs::path recordPath() const { return runtimePath() / kTunnelRecordName; }

    // The record of the process as its launch would have written it.
    TunnelRecord recordOf(std::int32_t pid) const {
        return {pid, *platform::processStartTime(pid), *platform::readBootId(),
                settings_.settings().programName};
    }

    std::int32_t endedProcess() const {
        testsupport::HelperProcess ended(settings_.programPath());
        ::kill(ended.pid(), SIGKILL);
        ended.waitUntilKilled();
        return ended.pid();
    }

    // The record's text for the case, naming the process unless the case says otherwise.
    std::string recordText(std::int32_t pid, Found found) const {
        if (found == Found::processGone || found == Found::parentSwapped) {
            const std::int32_t ended = endedProcess();
            TunnelRecord record = recordOf(pid);
            record.processId = ended;
            return formatTunnelRecord(record);
        }
        TunnelRecord record = recordOf(pid);
        switch (found) {
            case Found::startTimeDiffers:
                record.startTime += 1;
                break;
            case Found::bootIdDiffers:
                record.bootId = "00000000-0000-0000-0000-000000000000";
                break;
            case Found::foreignProgram:
                record.commandName = foreignProgram_.filename().string();
                break;
            case Found::garbage:
                return "pid " + std::to_string(pid) + "\n";
            default:
                break;
        }
        return formatTunnelRecord(record);
    }

    void makeRuntimeDirectory(const fs::path& path, unsigned mode, std::uint32_t owner) {
        fs::create_directory(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    }

    void lay(std::int32_t pid, Found found) {
        const bool othersDirectory = found == Found::directoryOfAnotherUser;
        makeRuntimeDirectory(runtimePath(), found == Found::directoryOpenToOthers ? 0777 : 0700,
                             othersDirectory ? kOtherUser : 0);
        if (found == Found::nothing) {
            return;
        }
        const std::string text = recordText(pid, found);
        if (found == Found::linkToRecord) {
            testsupport::writeFile(elsewhere_.path() / "tunnel", text, 0600);
            fs::create_symlink(elsewhere_.path() / "tunnel", recordPath());
            return;
        }
        testsupport::writeFile(recordPath(), text, found == Found::recordNotPrivate ? 0644 : 0600);
        if (found == Found::recordOfAnotherUser || othersDirectory) {
            EXPECT_EQ(::chown(recordPath().c_str(), kOtherUser, kOtherUser), 0);
        }
    }

    // Once the directory is held: its parent renamed away, and one in its place whose runtime
    // directory holds a record without fault of the live process. The held directory keeps a
    // stale record.
    fs::path swapParent(std::int32_t pid) {
        fs::rename(scratch_.path() / "parent", scratch_.path() / "held");
        fs::create_directory(scratch_.path() / "parent");
        makeRuntimeDirectory(runtimePath(), 0700, 0);
        testsupport::writeFile(recordPath(), formatTunnelRecord(recordOf(pid)), 0600);
        return scratch_.path() / "held" / "run" / kTunnelRecordName;
    }

    // The start as the service makes it: the runtime directory held (its refusal logged), then
    // the record looked at.
    std::shared_ptr<platform::RunningChild> start(Found found, std::int32_t pid,
                                                  testsupport::CapturedLog& log) {
        const std::string refusal = platform::RuntimeDirectory::hold(runtimePath().string(), {0, 0}, held_);
        if (!refusal.empty()) {
            log.write("runtime directory: " + refusal);
            return nullptr;
        }
        if (found == Found::parentSwapped) {
            heldRecord_ = swapParent(pid);
        }
        return adoptRecordedTunnel(settings_.settings(), *held_, log);
    }

    // Whether the record is gone, running the loop meanwhile, within the time limit.
    bool recordRemovedWithin(std::chrono::milliseconds limit) {
        return testsupport::waitUntil(limit, [this] {
            platform::mainRunLoop().restart();
            platform::mainRunLoop().poll();
            return !fs::exists(fs::symlink_status(recordPath()));
        });
    }

    testsupport::TunnelSettings settings_;
    const fs::path foreignProgram_ = settings_.installDirectory() / (settings_.settings().programName + "-x");
    testsupport::TempDir scratch_;
    testsupport::TempDir elsewhere_;
    std::optional<platform::RuntimeDirectory> held_;
    std::optional<fs::path> heldRecord_;  // where the held record lies once its parent was swapped
};

TEST_P(AdoptRecordedTunnelTest, TakesTheRecordedProcessAloneAndRemovesAStaleRecord) {
    const RecordCase& check = GetParam();
    const bool foreign =
        check.found == Found::foreignProgram || check.found == Found::processOfForeignProgram;
    testsupport::HelperProcess tunnel(foreign ? foreignProgram_ : settings_.programPath());
    testsupport::OtherUsersProcess othersTunnel(settings_.settings().programName);
    const bool ofAnotherUser = check.found == Found::processOfAnotherUser;
    ASSERT_TRUE(!ofAnotherUser || othersTunnel.started());
    const std::int32_t target = ofAnotherUser ? othersTunnel.pid() : tunnel.pid();
    lay(target, check.found);
    testsupport::CapturedLog log;

    const auto adopted = start(check.found, target, log);

    if (check.logged != nullptr) {
        EXPECT_TRUE(log.contains(check.logged)) << testing::PrintToString(log.lines());
    } else {
        EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
    }
    if (!check.adopted) {
        EXPECT_EQ(adopted, nullptr);
        if (!held_) {
            EXPECT_TRUE(fs::exists(recordPath())) << "a refused directory was changed";
        } else if (heldRecord_) {
            EXPECT_FALSE(fs::exists(*heldRecord_)) << "the held directory's stale record stays";
            EXPECT_TRUE(fs::exists(recordPath())) << "the planted record was looked at";
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(recordPath()))) << "a stale record stays";
        }
        if (check.found == Found::linkToRecord) {
            EXPECT_TRUE(fs::exists(elsewhere_.path() / "tunnel")) << "the link's target was removed";
        }
        EXPECT_TRUE(testsupport::processIsAlive(target)) << "a process not recorded was signalled";
        return;
    }
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->processId(), tunnel.pid());
    EXPECT_TRUE(adopted->isRunning());
    EXPECT_TRUE(fs::exists(recordPath())) << "the record goes only with the tunnel";

    EXPECT_TRUE(adopted->sendSignal(SIGKILL));
    EXPECT_TRUE(tunnel.waitUntilKilled(5s)) << "the signal did not reach the recorded process";
    EXPECT_TRUE(recordRemovedWithin(5s)) << "the record outlived its tunnel";
}

INSTANTIATE_TEST_SUITE_P(
    Records, AdoptRecordedTunnelTest,
    testing::Values(
        RecordCase{"Matching", Found::matching, true, "launched by an earlier run of the service still runs"},
        RecordCase{"ProcessGone", Found::processGone, false, "has gone or is another one"},
        RecordCase{"StartTimeDiffers", Found::startTimeDiffers, false, "has gone or is another one"},
        RecordCase{"BootIdDiffers", Found::bootIdDiffers, false,
                   "it was made before the system last started"},
        RecordCase{"ForeignProgram", Found::foreignProgram, false,
                   "removed, nothing signalled: it was made for another program"},
        RecordCase{"ProcessOfAForeignProgram", Found::processOfForeignProgram, false,
                   "the process runs under another command name"},
        RecordCase{"ProcessOfAnotherUser", Found::processOfAnotherUser, false,
                   "the process runs as user 65534, not as the service's user 0"},
        RecordCase{"RecordOfAnotherUser", Found::recordOfAnotherUser, false,
                   "removed, nothing signalled: it belongs to user 65534, not to the service's user 0"},
        RecordCase{"RecordNotPrivate", Found::recordNotPrivate, false,
                   "removed, nothing signalled: its mode is 0644, not 0600"},
        RecordCase{"DirectoryOfAnotherUser", Found::directoryOfAnotherUser, false,
                   "belongs to user 65534, not 0"},
        RecordCase{"DirectoryOpenToOthers", Found::directoryOpenToOthers, false, "its mode 0777 is not 0700"},
        RecordCase{"ParentSwappedOnceHeld", Found::parentSwapped, false, "has gone or is another one"},
        RecordCase{"Garbage", Found::garbage, false, "removed, nothing signalled: it cannot be read"},
        RecordCase{"LinkToRecord", Found::linkToRecord, false,
                   "removed, nothing signalled: it is not a small regular file"},
        RecordCase{"Nothing", Found::nothing, false, nullptr}),
    [](const testing::TestParamInfo<RecordCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tunnel
