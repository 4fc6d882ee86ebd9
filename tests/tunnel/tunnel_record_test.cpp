// The tunnel record: what a restarted service takes for its tunnel, and what it never signals.
#include "tunnel/tunnel_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot_id.h"
#include "platform/process_handle.h"
#include "platform/run_loop.h"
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

// What the record found at start holds, against a live process of the program's name.
enum class Recorded {
    matching,            // that process, as launched
    processGone,         // a process that has ended since
    startTimeDiffers,    // the id of that process, another start time (the id was reused)
    bootIdDiffers,       // made before the system last started
    commandNameDiffers,  // the id and start of that process, another program
    garbage,             // not a record
    linkToRecord,        // a symbolic link to a matching record elsewhere
    nothing,             // no record at all
};

struct RecordCase {
    const char* name;
    Recorded recorded;
    bool adopted;
    const char* logged;  // the line about the record; none for no line
};

void PrintTo(const RecordCase& entry, std::ostream* out) {
    *out << entry.name;
}

class AdoptRecordedTunnelTest : public testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override { testsupport::installTool("test_idle", settings_.programPath()); }
    void TearDown() override {
        platform::mainRunLoop().restart();
        platform::mainRunLoop().poll();
    }

    // The record of the process as its launch would have written it.
    TunnelRecord recordOf(std::int32_t pid) const {
        return {pid, *platform::processStartTime(pid), *platform::readBootId(),
                settings_.settings().programName};
    }

    std::string recordText(const testsupport::HelperProcess& tunnel, Recorded recorded) {
        TunnelRecord record = recordOf(tunnel.pid());
        switch (recorded) {
            case Recorded::processGone: {
                testsupport::HelperProcess ended(settings_.programPath());
                record = recordOf(ended.pid());
                ::kill(ended.pid(), SIGKILL);
                ended.waitUntilKilled();
                break;
            }
            case Recorded::startTimeDiffers:
                record.startTime += 1;
                break;
            case Recorded::bootIdDiffers:
                record.bootId = "00000000-0000-0000-0000-000000000000";
                break;
            case Recorded::commandNameDiffers:
                record.commandName = "other-program";
                break;
            case Recorded::garbage:
                return "pid " + std::to_string(tunnel.pid()) + "\n";
            default:
                break;
        }
        return formatTunnelRecord(record);
    }

    void placeRecord(const testsupport::HelperProcess& tunnel, Recorded recorded) {
        if (recorded == Recorded::nothing) {
            return;
        }
        const std::string text = recordText(tunnel, recorded);
        if (recorded == Recorded::linkToRecord) {
            testsupport::writeFile(elsewhere_ / "tunnel", text, 0600);
            fs::create_symlink(elsewhere_ / "tunnel", recordPath());
        } else {
            testsupport::writeFile(recordPath(), text, 0600);
        }
    }

    fs::path recordPath() const { return tunnelRecordPath(settings_.settings()); }

    // Whether the record is gone, running the loop meanwhile, within the time limit.
    bool recordRemovedWithin(std::chrono::milliseconds limit) {
        return testsupport::waitUntil(limit, [this] {
            platform::mainRunLoop().restart();
            platform::mainRunLoop().poll();
            return !fs::exists(fs::symlink_status(recordPath()));
        });
    }

    testsupport::TunnelSettings settings_;
    testsupport::TempDir elsewhere_;
};

TEST_P(AdoptRecordedTunnelTest, TakesTheRecordedProcessAloneAndRemovesAStaleRecord) {
    const RecordCase& check = GetParam();
    testsupport::HelperProcess tunnel(settings_.programPath());
    placeRecord(tunnel, check.recorded);
    testsupport::CapturedLog log;

    const auto adopted = adoptRecordedTunnel(settings_.settings(), log);

    if (check.logged != nullptr) {
        EXPECT_TRUE(log.contains(check.logged)) << testing::PrintToString(log.lines());
    } else {
        EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
    }
    if (!check.adopted) {
        EXPECT_EQ(adopted, nullptr);
        EXPECT_FALSE(fs::exists(fs::symlink_status(recordPath()))) << "a stale record stays";
        if (check.recorded == Recorded::linkToRecord) {
            EXPECT_TRUE(fs::exists(elsewhere_ / "tunnel")) << "the link's target was removed";
        }
        EXPECT_TRUE(testsupport::processIsAlive(tunnel.pid())) << "a process not recorded was signalled";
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
        RecordCase{"Matching", Recorded::matching, true,
                   "launched by an earlier run of the service still runs"},
        RecordCase{"ProcessGone", Recorded::processGone, false, "has gone or is another one"},
        RecordCase{"StartTimeDiffers", Recorded::startTimeDiffers, false, "has gone or is another one"},
        RecordCase{"BootIdDiffers", Recorded::bootIdDiffers, false,
                   "it was made before the system last started"},
        RecordCase{"CommandNameDiffers", Recorded::commandNameDiffers, false,
                   "the process runs under another command name"},
        RecordCase{"Garbage", Recorded::garbage, false, "removed, nothing signalled: it cannot be read"},
        RecordCase{"LinkToRecord", Recorded::linkToRecord, false,
                   "removed, nothing signalled: it is not a small regular file"},
        RecordCase{"Nothing", Recorded::nothing, false, nullptr}),
    [](const testing::TestParamInfo<RecordCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tunnel
