// The checks before a launch: installation directory, program, and the old tunnel removed.
#include "tunnel/preflight_checks.h"

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/root_only_path.h"
#include "platform/running_child.h"
#include "platform/settings.h"
#include "platform/timer.h"

#include <csignal>
#include <string_view>
#include <utility>

namespace tunnel {

namespace {

// One old-instance check from the kill to its outcome. The pending pause's timer keeps it
// alive; every way to the outcome lets go of the timer.
class OldInstanceCheck : public std::enable_shared_from_this<OldInstanceCheck> {
public:
    OldInstanceCheck(const platform::Settings& settings, TunnelProcess tunnel,
                     std::function<void(PreflightOutcome)> done)
        : settings_(settings), tunnel_(std::move(tunnel)), done_(std::move(done)) {}

    // Waits for the killed process to end, or for the first pause to pass.
    void start() {
        pauseFor(settings_.pauseAfterKill, &OldInstanceCheck::lookAfterFirstPause);
        tunnel_->onExit([weakCheck = weak_from_this()] {
            if (const auto check = weakCheck.lock()) {
                check->tunnelGone();
            }
        });
    }

private:
    void pauseFor(platform::Duration pause, void (OldInstanceCheck::*look)()) {
        pause_ = platform::Timer::scheduleOnce(
            pause, {}, [self = shared_from_this(), look](platform::Timer&) { ((*self).*look)(); });
    }

    void lookAfterFirstPause() {
        if (!tunnel_->isRunning()) {
            tunnelGone();
            return;
        }
        platform::log("old instance persited first time ");
        afterFirstPause_ = true;
        pauseFor(settings_.pauseBeforeLastLook, &OldInstanceCheck::lookAfterSecondPause);
    }

    void lookAfterSecondPause() {
        if (!tunnel_->isRunning()) {
            tunnelGone();
            return;
        }
        platform::log("old instance persited");
        finish(PreflightOutcome::oldInstanceRunning);
    }

    void tunnelGone() {
        platform::log(afterFirstPause_ ? "return YES for check old instance finally"
                                       : "return YES for check old instance for second try");
        finish(PreflightOutcome::passed);
    }

    void finish(PreflightOutcome outcome) {
        if (!done_) {
            return;
        }
        if (const auto pause = std::exchange(pause_, nullptr)) {
            pause->invalidate();
        }
        std::exchange(done_, nullptr)(outcome);
    }

    const platform::Settings& settings_;
    TunnelProcess tunnel_;
    std::function<void(PreflightOutcome)> done_;  // none once called
    std::shared_ptr<platform::Timer> pause_;
    bool afterFirstPause_ = false;
};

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

void checkOldInstance(const platform::Settings& settings, const TunnelProcess& tunnel,
                      std::function<void(PreflightOutcome)> done) {
    if (!isTunnelProcessRunning(tunnel)) {
        platform::log("return YES for check old instance finally");
        done(PreflightOutcome::passed);
        return;
    }
    platform::log("openvpn running is true");
    platform::logf("return pid to kill is {}", tunnel->processId());
    platform::logf("Going to kill pid={}", tunnel->processId());
    tunnel->sendSignal(SIGKILL);
    std::make_shared<OldInstanceCheck>(settings, tunnel, std::move(done))->start();
}

bool isTunnelProcessRunning(const TunnelProcess& tunnel) {
    return tunnel && tunnel->isRunning();
}

}  // namespace tunnel
