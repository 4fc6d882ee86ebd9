// The checks before a launch: installation directory, program, and an old tunnel removed.
#include "tunnel/preflight_checks.h"

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/root_only_path.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "tunnel/ja_process_info.h"

namespace tunnel {

namespace {

bool lookForTunnelProcess(JAProcessInfo& processes, const platform::Settings& settings) {
    processes.obtainFreshProcessList();
    return processes.findProcessWithName(settings.programName);
}

// Whether root alone can change what the path leads to; logs what else could.
bool rootAloneCanChange(const std::string& what, const std::string& path) {
    const platform::PathOwnership ownership = platform::whoCanChange(path);
    switch (ownership.verdict) {
    case platform::PathOwnership::Verdict::rootAlone:
        return true;
    case platform::PathOwnership::Verdict::othersMayWrite:
        platform::logf("{} {} refused: {} can be changed by others than root (owner uid {}, mode {:04o})", what,
                       path, ownership.entry, ownership.owner, ownership.mode);
        return false;
    case platform::PathOwnership::Verdict::unreadable:
        platform::logf("{} {} refused: {} cannot be examined", what, path, ownership.entry);
        return false;
    }
    return false;
}

}  // namespace

PreflightOutcome sanityCheck(const platform::Settings& settings) {
    bool isDirectory = false;
    if (!platform::fileExistsAtPath(settings.installDirectory, &isDirectory)) {
        platform::logf("{} not existed", settings.installDirectory);
        return PreflightOutcome::directoryMissing;
    }
    if (!isDirectory) {
        platform::logf("{}  existed but not a directory", settings.installDirectory);
        return PreflightOutcome::directoryMissing;
    }
    const std::string program = fmt::format("{}/{}", settings.installDirectory, settings.programName);
    if (!platform::fileExistsAtPath(program)) {
        platform::logf("{}  not existed ", settings.programName);
        return PreflightOutcome::programMissing;
    }
    if (!rootAloneCanChange("installation directory", settings.installDirectory)) {
        return PreflightOutcome::directoryNotRootsAlone;
    }
    if (!rootAloneCanChange("program", program)) {
        return PreflightOutcome::programNotRootsAlone;
    }
    platform::log("sanitory check if ok");
    return PreflightOutcome::passed;
}

PreflightOutcome checkOldInstance(const platform::Settings& settings) {
    JAProcessInfo processes;
    if (!lookForTunnelProcess(processes, settings)) {
        platform::log("return YES for check old instance finally");
        return PreflightOutcome::passed;
    }
    platform::log("openvpn running is true");
    platform::logf("return pid to kill is {}", processes.getProcessPID(settings.programName));
    processes.killProcessWithName(settings.programName);

    platform::sleepFor(settings.pauseAfterKill);
    if (!lookForTunnelProcess(processes, settings)) {
        platform::log("return YES for check old instance for second try");
        return PreflightOutcome::passed;
    }
    platform::log("old instance persited first time ");
    platform::sleepFor(settings.pauseBeforeLastLook);
    if (!lookForTunnelProcess(processes, settings)) {
        platform::log("return YES for check old instance finally");
        return PreflightOutcome::passed;
    }
    platform::log("old instance persited");
    return PreflightOutcome::oldInstanceRunning;
}

bool isTunnelProcessRunning(const platform::Settings& settings) {
    JAProcessInfo processes;
    return lookForTunnelProcess(processes, settings);
}

}  // namespace tunnel
