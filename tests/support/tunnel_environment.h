// What a tunnel test stands on: a unique program name, helper tools, its own settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime_directory.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

namespace testsupport {

// A command name no other process has: "qwt-" and eight random letters or digits. The
// service kills every process of its program name, so tests never use a shared one.
std::string uniqueProgramName();

// A helper program built from tests/tools.
std::filesystem::path toolPath(const std::string& tool);

// Copies the named tool to `destination`, so that it runs under that file name. A copy, not
// a link: the confined daemon may run programs beneath its installation directory's
// parent only, and a link into the build tree would be refused.
void installTool(const std::string& tool, const std::filesystem::path& destination);

// Settings of its own for one test of tunnel process control: the program name is unique,
// the installation directory a fresh temporary directory (without the program), which is
// also the runtime directory (held as the service holds it), and the pauses are short.
class TunnelSettings {
public:
    TunnelSettings();
    TunnelSettings(const TunnelSettings&) = delete;
    TunnelSettings& operator=(const TunnelSettings&) = delete;

    platform::Settings& settings() { return settings_; }
    const platform::Settings& settings() const { return settings_; }
    std::filesystem::path installDirectory() const { return directory_.path(); }
    std::filesystem::path programPath() const;
    const platform::RuntimeDirectory& runtimeDirectory() const { return *runtimeDirectory_; }

private:
    TempDir directory_;
    platform::Settings settings_;
    std::optional<platform::RuntimeDirectory> runtimeDirectory_;
};

// A helper process; killed and reaped when the object goes, if still there.
class HelperProcess {
public:
    explicit HelperProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    std::int32_t pid() const { return pid_; }
    // Waits up to the time limit for it to end, reaping it; whether SIGKILL ended it.
    bool waitUntilKilled(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::int32_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A process of another user (user and group id 65534, "nobody") under a command name of the
// test's choice, doing nothing until it is killed; killed and reaped when the object goes.
// Only root can start one: started() tells whether it runs.
class OtherUsersProcess {
public:
    static constexpr std::uint32_t kUserId = 65534;

    explicit OtherUsersProcess(const std::string& commandName);
    ~OtherUsersProcess();
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

    bool started() const { return started_; }
    std::int32_t pid() const { return pid_; }
    // Whether it still runs (not killed, not a zombie).
    bool isRunning() const;

private:
    std::int32_t pid_ = -1;
    bool started_ = false;
};

// Waits until the process has exited but is not reaped yet; false after the time limit.
bool waitUntilZombie(std::int32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the main run loop until the process has gone entirely (reaped by the service's
// reaper); false when it is still there, as process or zombie, after the time limit.
bool runLoopUntilGone(std::int32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
