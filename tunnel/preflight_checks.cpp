#include "tunnel/preflight_checks.h"

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "tunnel/ja_process_info.h"

namespace tunnel {

namespace {

bool lookForTunnelProcess(JAProcessInfo& processes) {
    processes.obtainFreshProcessList();
    return processes.findProcessWithName(platform::settings().programName);
}

}  // namespace

bool sanityCheck(std::string& errorCode) {
    const auto& settings = platform::settings();
    bool isDirectory = false;
    if (!platform::fileExistsAtPath(settings.installDirectory, &isDirectory)) {
        errorCode = "VPN_DIRECTORY_NOT_EXIST";
        platform::logf("{} not existed", settings.installDirectory);
        return false;
    }
    if (!isDirectory) {
        errorCode = "VPN_DIRECTORY_NOT_EXIST";
        platform::logf("{}  existed but not a directory", settings.installDirectory);
        return false;
    }
    if (platform::fileExistsAtPath(fmt::format("{}/{}", settings.installDirectory, settings.programName))) {
        platform::log("sanitory check if ok");
        return true;
    }
    errorCode = "VPN_PROGRAM_NOT_EXIST";
    platform::logf("{}  not existed ", settings.programName);
    return false;
}

bool checkOldInstance(std::string& errorCode) {
    const auto& settings = platform::settings();
    JAProcessInfo processes;
    if (!lookForTunnelProcess(processes)) {
        platform::log("return YES for check old instance finally");
        return true;
    }
    platform::log("openvpn running is true");
    platform::logf("return pid to kill is {}", processes.getProcessPID(settings.programName));
    processes.killProcessWithName(settings.programName);

    platform::sleepFor(settings.pauseAfterKill);
    if (!lookForTunnelProcess(processes)) {
        platform::log("return YES for check old instance for second try");
        return true;
    }
    platform::log("old instance persited first time ");
    platform::sleepFor(settings.pauseBeforeLastLook);
    if (!lookForTunnelProcess(processes)) {
        platform::log("return YES for check old instance finally");
        return true;
    }
    errorCode = "VPN_OLD_INSTANCE_RUNNING";
    platform::log("old instance persited");
    return false;
}

bool isTunnelProcessRunning() {
    JAProcessInfo processes;
    return lookForTunnelProcess(processes);
}

}  // namespace tunnel
