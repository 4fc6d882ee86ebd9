// The checks before a launch: installation directory, program, and the old tunnel removed.
#include "tunnel/preflight_checks.h"

#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/root_only_path.h"
#include "platform/running_child.h"
#include "platform/settings.h"
#include "platform/socket_peer.h"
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

// The failure, logged in the words of `logLine`.
std::optional<PreflightFailure> failed(PreflightOutcome outcome, std::string reason, std::string_view logLine,
                                       platform::LogSink& log) {
    log.write(logLine);
    return PreflightFailure{outcome, std::move(reason)};
}

// A refusal, logged as it is told.
std::optional<PreflightFailure> refused(PreflightOutcome outcome, std::string reason,
                                        platform::LogSink& log) {
    log.write(reason);
    return PreflightFailure{outcome, std::move(reason)};
}

std::string serviceUser() {
    return fmt::format("the service's user (uid {})", platform::effectiveUserId());
}

bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Why someone other than root could change what the path leads to; none when root alone can.
std::optional<std::string> whyNotRootsAlone(std::string_view what, const std::string& path) {
    const platform::PathOwnership ownership = platform::whoCanChange(path);
    switch (ownership.verdict) {
        case platform::PathOwnership::Verdict::rootAlone:
            break;
        case platform::PathOwnership::Verdict::othersMayWrite:
            return fmt::format(
                "{} {} refused: {} can be changed by others than root (owner uid {}, mode {:04o})", what,
                path, ownership.entry, ownership.owner, ownership.mode);
        case platform::PathOwnership::Verdict::unreadable:
            return fmt::format("{} {} refused: {} cannot be examined", what, path, ownership.entry);
    }
    return std::nullopt;
}

// The directory's own checks: there, a directory, open to the service's user.
std::optional<PreflightFailure> checkDirectory(const std::string& directory, platform::LogSink& log) {
    bool isDirectory = false;
    if (const int error = platform::examinePath(directory, &isDirectory); isMissing(error)) {
        return failed(PreflightOutcome::directoryMissing,
                      fmt::format("the installation directory {} does not exist", directory),
                      fmt::format("{} not existed", directory), log);
    } else if (error != 0) {
        return refused(PreflightOutcome::directoryUnreadable,
                       fmt::format("installation directory {} refused: {} cannot reach it ({})", directory,
                                   serviceUser(), platform::errorText(error)),
                       log);
    }
    if (!isDirectory) {
        return failed(PreflightOutcome::directoryMissing,
                      fmt::format("the installation directory {} is not a directory", directory),
                      fmt::format("{}  existed but not a directory", directory), log);
    }
    if (const int error = platform::executeAccessError(directory); error != 0) {
        return refused(PreflightOutcome::directoryUnreadable,
                       fmt::format("installation directory {} refused: {} may not enter it ({})", directory,
                                   serviceUser(), platform::errorText(error)),
                       log);
    }
    return std::nullopt;
}

}  // namespace

std::optional<PreflightFailure> sanityCheck(const platform::Settings& settings, platform::LogSink& log) {
    const std::string& directory = settings.installDirectory;
    if (auto failure = checkDirectory(directory, log)) {
        return failure;
    }
    const std::string program = fmt::format("{}/{}", directory, settings.programName);
    if (const int error = platform::examinePath(program); isMissing(error)) {
        return failed(PreflightOutcome::programMissing, fmt::format("the program {} does not exist", program),
                      fmt::format("{}  not existed ", settings.programName), log);
    } else if (error != 0) {
        return refused(PreflightOutcome::programNotExecutable,
                       fmt::format("program {} refused: {} cannot reach it ({})", program, serviceUser(),
                                   platform::errorText(error)),
                       log);
    }
    if (auto refusal = whyNotRootsAlone("installation directory", directory)) {
        return refused(PreflightOutcome::directoryNotRootsAlone, std::move(*refusal), log);
    }
    if (auto refusal = whyNotRootsAlone("program", program)) {
        return refused(PreflightOutcome::programNotRootsAlone, std::move(*refusal), log);
    }
    if (const int error = platform::executeAccessError(program); error != 0) {
        return refused(PreflightOutcome::programNotExecutable,
                       fmt::format("program {} refused: {} may not run it ({})", program, serviceUser(),
                                   platform::errorText(error)),
                       log);
    }
    log.write("sanitory check if ok");
    return std::nullopt;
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
