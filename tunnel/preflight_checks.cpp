// The checks before a launch: installation directory, program, and the old tunnel removed.
#include "tunnel/preflight_checks.h"

#include <csignal>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/root_only_path.h"
#include "platform/running_child.h"
#include "platform/settings.h"
#include "platform/timer.h"

namespace tunnel {

namespace {

// One old-instance check from the kill to its outcome: the old tunnel's exit, or the time
// limit. The pending limit's timer keeps it alive; either way to the outcome lets go of it.
class OldInstanceCheck : public std::enable_shared_from_this<OldInstanceCheck> {
public:
    OldInstanceCheck(const platform::Settings& settings, TunnelProcess tunnel,
                     std::function<void(PreflightOutcome)> done, platform::LogSink& log)
        : settings_(settings), tunnel_(std::move(tunnel)), done_(std::move(done)), log_(log) {}

    void start() {
        limit_ = platform::Timer::scheduleOnce(settings_.oldInstanceExitLimit, {},
                                               [self = shared_from_this()](platform::Timer&) {
                                                   self->log_.write("old instance persited");
                                                   self->finish(PreflightOutcome::oldInstanceRunning);
                                               });
        tunnel_->onExit([weakCheck = weak_from_this()] {
            if (const auto check = weakCheck.lock()) {
                check->log_.write("return YES for check old instance finally");
                check->finish(PreflightOutcome::passed);
            }
        });
    }

private:
    void finish(PreflightOutcome outcome) {
        if (!done_) {
            return;
        }
        if (const auto limit = std::exchange(limit_, nullptr)) {
            limit->invalidate();
        }
        std::exchange(done_, nullptr)(outcome);
    }

    const platform::Settings& settings_;
    TunnelProcess tunnel_;
    std::function<void(PreflightOutcome)> done_;  // none once called
    platform::LogSink& log_;
    std::shared_ptr<platform::Timer> limit_;
};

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

void checkOldInstance(const platform::Settings& settings, const TunnelProcess& tunnel,
                      std::function<void(PreflightOutcome)> done, platform::LogSink& log) {
    if (!isTunnelProcessRunning(tunnel)) {
        log.write("return YES for check old instance finally");
        done(PreflightOutcome::passed);
        return;
    }
    log.write("openvpn running is true");
    platform::logf(log, "return pid to kill is {}", tunnel->processId());
    platform::logf(log, "Going to kill pid={}", tunnel->processId());
    tunnel->sendSignal(SIGKILL, log);
    std::make_shared<OldInstanceCheck>(settings, tunnel, std::move(done), log)->start();
}

bool isTunnelProcessRunning(const TunnelProcess& tunnel) {
    return tunnel && tunnel->isRunning();
}

}  // namespace tunnel
