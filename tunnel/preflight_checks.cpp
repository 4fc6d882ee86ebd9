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
bool rootAloneCanChange(const std::string& what, const std::string& path, platform::LogSink& log) {
    const platform::PathOwnership ownership = platform::whoCanChange(path);
    switch (ownership.verdict) {
        case platform::PathOwnership::Verdict::rootAlone:
            return true;
        case platform::PathOwnership::Verdict::othersMayWrite:
            platform::logf(log,
                           "{} {} refused: {} can be changed by others than root (owner uid {}, mode {:04o})",
                           what, path, ownership.entry, ownership.owner, ownership.mode);
            return false;
        case platform::PathOwnership::Verdict::unreadable:
            platform::logf(log, "{} {} refused: {} cannot be examined", what, path, ownership.entry);
            return false;
    }
    return false;
}

}  // namespace

PreflightOutcome sanityCheck(const platform::Settings& settings, platform::LogSink& log) {
    bool isDirectory = false;
    if (!platform::fileExistsAtPath(settings.installDirectory, &isDirectory)) {
        platform::logf(log, "{} not existed", settings.installDirectory);
        return PreflightOutcome::directoryMissing;
    }
    if (!isDirectory) {
        platform::logf(log, "{}  existed but not a directory", settings.installDirectory);
        return PreflightOutcome::directoryMissing;
    }
    const std::string program = fmt::format("{}/{}", settings.installDirectory, settings.programName);
    if (!platform::fileExistsAtPath(program)) {
        platform::logf(log, "{}  not existed ", settings.programName);
        return PreflightOutcome::programMissing;
    }
    if (!rootAloneCanChange("installation directory", settings.installDirectory, log)) {
        return PreflightOutcome::directoryNotRootsAlone;
    }
    if (!rootAloneCanChange("program", program, log)) {
        return PreflightOutcome::programNotRootsAlone;
    }
    log.write("sanitory check if ok");
    return PreflightOutcome::passed;
}

PreflightOutcome checkOldInstance(const platform::Settings& settings, platform::LogSink& log) {
    JAProcessInfo processes(platform::processTable(), log);
    if (!lookForTunnelProcess(processes, settings)) {
        log.write("return YES for check old instance finally");
        return PreflightOutcome::passed;
    }
    log.write("openvpn running is true");
    platform::logf(log, "return pid to kill is {}", processes.getProcessPID(settings.programName));
    processes.killProcessWithName(settings.programName);

    platform::sleepFor(settings.pauseAfterKill);
    if (!lookForTunnelProcess(processes, settings)) {
        log.write("return YES for check old instance for second try");
        return PreflightOutcome::passed;
    }
    log.write("old instance persited first time ");
    platform::sleepFor(settings.pauseBeforeLastLook);
    if (!lookForTunnelProcess(processes, settings)) {
        log.write("return YES for check old instance finally");
        return PreflightOutcome::passed;
    }
    log.write("old instance persited");
    return PreflightOutcome::oldInstanceRunning;
}

bool isTunnelProcessRunning(const platform::Settings& settings, platform::LogSink& log) {
    JAProcessInfo processes(platform::processTable(), log);
    return lookForTunnelProcess(processes, settings);
}

}  // namespace tunnel
