// Debian's OpenVPN on its own, driven by the benchmark's minimal management client: the baseline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace bench {

using Duration = std::chrono::steady_clock::duration;

// Whether a management line is OpenVPN's report that the tunnel is up (">STATE:...,CONNECTED,...").
bool reportsConnected(std::string_view line);
// Whether a management line is OpenVPN's report that the server refused the credentials
// (">PASSWORD:Verification Failed: 'Auth'").
bool reportsVerificationFailed(std::string_view line);

// One run of OpenVPN started by the benchmark itself, with the head, credential options and
// profile the service would give it. Its management interface is in client mode: OpenVPN
// connects to a Unix socket the benchmark listens on, asks for the management password
// ("ENTER PASSWORD:"), then for the user name and password, which the benchmark's own client
// answers at once. Nothing else is said to it. Its output goes to a file (log()). Killed and
// reaped when the object goes, should it still run.
class OpenvpnAlone {
public:
    OpenvpnAlone(const std::string& profileText, std::string user, std::string password);
    ~OpenvpnAlone();
    OpenvpnAlone(const OpenvpnAlone&) = delete;
    OpenvpnAlone& operator=(const OpenvpnAlone&) = delete;

    // Starts OpenVPN and answers its management interface until it sends a line `awaited`
    // holds for; the time from the start to that line, or none when OpenVPN exits first or
    // the ceiling passes.
    std::optional<Duration> startUntil(const std::function<bool(std::string_view)>& awaited,
                                       Duration ceiling);
    // Sends "signal SIGTERM"; the time from sending it to the process's exit, or none when it
    // does not exit within the ceiling.
    std::optional<Duration> stop(Duration ceiling);
    // Waits for the process to exit by itself (after a refusal it does); whether it did.
    bool waitForExit(Duration ceiling);
    std::string log() const;

private:
    std::vector<std::string> arguments() const;
    bool spawn();
    // Accepts OpenVPN's management connection and answers it until a line `awaited` holds for.
    bool converse(const std::function<bool(std::string_view)>& awaited,
                  std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);
    // Waits until the descriptor is readable; false when the process exits or the deadline passes.
    bool readable(int descriptor, std::chrono::steady_clock::time_point deadline);
    bool send(std::string_view text) const;
    void reap();

    testsupport::TempDir directory_;
    std::string user_;
    std::string password_;
    std::string managementPassword_ = "bench-management";
    int listener_ = -1;
    int connection_ = -1;
    int pid_ = -1;
    int exitNotice_ = -1;  // a pidfd of the process: readable once it has exited
    std::string received_;
    bool passwordSent_ = false;
};

}  // namespace bench
