// A D-Bus bus of the test's own, and a stand-in for systemd-resolved on it that records its calls.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_processes.h"
#include "support/temp_dir.h"

namespace testsupport {

// Why no private bus can run here (dbus-daemon missing); none when it can.
std::optional<std::string> privateBusUnavailable();

// dbus-daemon on a socket in a directory of its own, where anyone may own any name. Stopped
// (with what runs on it) when the object goes.
class PrivateBus {
public:
    PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether the bus answers at its socket; false when it did not come up.
    bool isUp() const { return up_; }
    std::string address() const { return "unix:path=" + socket_.string(); }
    std::string log() const;

    // Starts tests/tools/fake_resolved on the bus, failing the calls named ("METHOD=ERROR.NAME");
    // false when it did not take resolved's name.
    bool startResolved(const std::vector<std::string>& failures = {});
    // The calls the stand-in recorded, one line each ("RevertLink 7").
    std::vector<std::string> resolvedCalls() const;
    // Ends the bus and the stand-in; start() brings the bus back at the same address.
    void stop();
    bool start();

private:
    TempDir directory_;
    std::filesystem::path socket_ = directory_.path() / "bus";
    std::filesystem::path record_ = directory_.path() / "resolved-calls";
    std::unique_ptr<BackgroundProcess> resolved_;
    std::unique_ptr<BackgroundProcess> daemon_;
    bool up_ = false;
};

}  // namespace testsupport
