// The fake OpenVPN installed for an end-to-end test, and the transcript it writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/service_directories.h"

namespace testsupport {

// One record of the fake OpenVPN's transcript (tests/tools/fake_openvpn.cpp), payload unescaped.
struct TranscriptRecord {
    int pid = 0;
    std::string event;
    std::string payload;
};

std::vector<TranscriptRecord> parseTranscript(std::string_view text);

// A temporary installation directory holding the fake OpenVPN under `programName` and an
// empty client.ovpn, beside a runtime directory that receives the fake's transcript. Fakes
// still running from it are killed when it goes.
class FakeOpenvpnInstallation {
public:
    explicit FakeOpenvpnInstallation(std::string programName);
    ~FakeOpenvpnInstallation();
    FakeOpenvpnInstallation(const FakeOpenvpnInstallation&) = delete;
    FakeOpenvpnInstallation& operator=(const FakeOpenvpnInstallation&) = delete;

    std::filesystem::path directory() const { return directories_.installDirectory(); }
    std::filesystem::path runtimeDirectory() const { return directories_.runtimeDirectory(); }
    const std::string& programName() const { return programName_; }
    // "--install-dir DIR --runtime-dir DIR --program-name NAME" for the daemon.
    std::vector<std::string> daemonOptions() const;

    // Lets a service user other than root run the fake: the installation, root's alone still,
    // becomes readable by everyone, and the transcript the fake appends to becomes the user's.
    void admitServiceUser(std::uint32_t userId, std::uint32_t groupId) const;

    // Replaces the scenario that the next fake started from here plays ("key value" lines).
    void setScenario(const std::string& lines) const;

    std::vector<TranscriptRecord> transcript() const;
    // What a failed test shows: the daemon's log, then the fakes' transcript as written.
    std::string failureReport(const std::string& daemonLog) const;
    // Process ids of the fakes started so far, in the order they started.
    std::vector<int> fakeProcessIds() const;
    // Payloads of one fake's records of one kind, in order.
    std::vector<std::string> payloads(int pid, std::string_view event) const;
    // Waits until the transcript has a record of that kind (with that payload, if given).
    bool waitForRecord(std::string_view event, std::optional<std::string_view> payload,
                       std::chrono::milliseconds timeout) const;

private:
    ServiceDirectories directories_;
    std::string programName_;
};

}  // namespace testsupport
