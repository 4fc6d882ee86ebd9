// Starts OpenVPN with a fresh management password on its stdin and relays its output.
#include "tunnel/tunnel_launcher.h"

#include <utility>

#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/pipe_line_reader.h"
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

// The program's output goes to the relay line by line, standard output and standard error alike.
void relayOutput(platform::ChildProcess& child, const platform::Secret& managementPassword,
                 const OutputRelay& relay) {
    OutputLineRelay lines = relay(child.processId, managementPassword);
    platform::PipeLineReader::start(std::move(child.standardOutput), lines.bytesKept, lines.onLine,
                                    lines.onStreamEnd);
    platform::PipeLineReader::start(std::move(child.standardError), lines.bytesKept, std::move(lines.onLine),
                                    std::move(lines.onStreamEnd));
}

}  // namespace

std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head,
                                              const platform::Settings& settings, platform::LogSink& log) {
    const std::string commandLine = fmt::format(
        "{} --auth-nocache --auth-user-pass --management {} unix stdin --management-client "
        "--management-query-passwords --management-up-down --float --config {}/{}",
        platform::textOrNull(head), settings.managementSocket, settings.installDirectory,
        settings.configurationName);
    platform::logf(log, "launch argu:[{}]", commandLine);
    return splitAtBlanks(commandLine);
}

StartedTunnel launchTunnel(const std::vector<std::string>& arguments, const platform::Settings& settings,
                           const platform::RuntimeDirectory& runtimeDirectory, const OutputRelay& relay,
                           platform::LogSink& log) {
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
    if (!launch.child) {
        log.write("after launch 2");
        return started;
    }
    // The process is followed through a handle and recorded in the runtime directory, so that
    // it alone is ever signalled, by this run of the service or, after a restart, the next.
    started.process = platform::RunningChild::follow(launch.child->processId);
    recordLaunchedTunnel(started.process, settings, runtimeDirectory, log);
    handOverPassword(launch.child->standardInput, started.managementPassword, log);
    log.write("after launch 2");
    relayOutput(*launch.child, started.managementPassword, relay);
    return started;
}

}  // namespace tunnel
