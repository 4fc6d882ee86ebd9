// Starts OpenVPN with a fresh management password on its stdin, relays its output, waits for it to start up.
#include "tunnel/tunnel_launcher.h"

#include <utility>

#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/pipe_line_reader.h"
#include "platform/run_loop.h"
#include "platform/timer.h"
#include "tunnel/random_text.h"
#include "tunnel/split_at_blanks.h"
#include "tunnel/tunnel_record.h"

namespace tunnel {

namespace {

// The password goes to the child's standard input as its only bytes, then end of file.
// The failure's description never holds the password.
void handOverPassword(platform::FileHandle& input, const platform::Secret& managementPassword,
                      platform::LogSink& log) {
    try {
        input.writeData(managementPassword.reveal());
        input.closeFile();
    } catch (const platform::FileHandleError& failure) {
        platform::logf(log, " Catch exception in writing file handle:{}", failure.what());
    }
}

// The wait for the program to start up, then the pause before it is connected to. The wait
// ends once: at the program's first line of output, at the end of its output, or when the
// time limit passes.
class StartUpWait : public std::enable_shared_from_this<StartUpWait> {
public:
    StartUpWait(const platform::Settings& settings, ReadyToConnect ready, platform::LogSink& log)
        : pauseBeforeConnecting_(settings.pauseBeforeConnecting), ready_(std::move(ready)), log_(log) {}

    void start(platform::Duration timeLimit) {
        timeLimit_ =
            platform::Timer::scheduleOnce(timeLimit, {}, [self = shared_from_this()](platform::Timer&) {
                self->log_.write("no first line of output from the tunnel program: timed out");
                self->end();
            });
    }

    // The program started up (or will never say so): the pause, then `ready`.
    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        // Let go of the stopped timer here rather than when the output ends: a timer held past
        // the run loop's end is never freed.
        if (const auto timeLimit = std::exchange(timeLimit_, nullptr)) {
            timeLimit->invalidate();
        }
        log_.write("Going to connnect ...");
        platform::Timer::scheduleOnce(pauseBeforeConnecting_, {},
                                      [ready = std::move(ready_)](platform::Timer&) { ready(); });
    }

private:
    platform::Duration pauseBeforeConnecting_;
    ReadyToConnect ready_;
    platform::LogSink& log_;
    std::shared_ptr<platform::Timer> timeLimit_;
    bool ended_ = false;
};

// The program's output goes to the relay line by line; its first line of standard output,
// or the end of it, ends the start-up wait.
void relayOutput(platform::ChildProcess& child, const platform::Secret& managementPassword,
                 const OutputRelay& relay, const std::shared_ptr<StartUpWait>& wait) {
    OutputLineRelay lines = relay(child.processId, managementPassword);
    platform::PipeLineReader::start(
        std::move(child.standardOutput), lines.bytesKept,
        [relayLine = lines.onLine, wait](std::string_view line) {
            relayLine(line);
            wait->end();
        },
        [wait] { wait->end(); });
    platform::PipeLineReader::start(std::move(child.standardError), lines.bytesKept, std::move(lines.onLine));
}

}  // namespace

std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head,
                                              const platform::Settings& settings, platform::LogSink& log) {
    const std::string commandLine = fmt::format(
        "{} --auth-nocache --auth-user-pass --management {} {} stdin --management-query-passwords "
        "--management-up-down --float "
        "--config {}/{}",
        platform::textOrNull(head), settings.managementHost, settings.managementPort,
        settings.installDirectory, settings.configurationName);
    platform::logf(log, "launch argu:[{}]", commandLine);
    return splitAtBlanks(commandLine);
}

StartedTunnel launchTunnel(const std::vector<std::string>& arguments, const platform::Settings& settings,
                           const platform::RuntimeDirectory& runtimeDirectory, const OutputRelay& relay,
                           ReadyToConnect ready, platform::LogSink& log) {
    const std::string launchPath = fmt::format("{}/{}", settings.installDirectory, settings.programName);
    platform::ChildLaunch launch =
        platform::launchChildProcess(launchPath, arguments, settings.installDirectory);
    if (!launch.child) {
        platform::logf(log, "could not launch {}: {}", launchPath, launch.failure);
    }
    log.write("after launch 1");
    std::string made = randomAlphanumericStringWithLength(settings.managementPasswordLength);
    StartedTunnel started{nullptr, platform::Secret::takenFrom(made)};
    log.write("management password made");
    const auto wait = std::make_shared<StartUpWait>(settings, std::move(ready), log);
    if (!launch.child) {
        log.write("after launch 2");
        platform::postToMainRunLoop([wait] { wait->end(); });
        return started;
    }
    // The process is followed through a handle and recorded in the runtime directory, so that
    // it alone is ever signalled, by this run of the service or, after a restart, the next.
    started.process = platform::RunningChild::follow(launch.child->processId);
    recordLaunchedTunnel(started.process, settings, runtimeDirectory, log);
    handOverPassword(launch.child->standardInput, started.managementPassword, log);
    log.write("after launch 2");
    wait->start(settings.firstLineTimeout);
    relayOutput(*launch.child, started.managementPassword, relay, wait);
    return started;
}

}  // namespace tunnel
