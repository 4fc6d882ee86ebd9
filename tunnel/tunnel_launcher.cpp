// Starts OpenVPN with a fresh management password on its stdin, then hands it over to its client.
#include "tunnel/tunnel_launcher.h"

#include <chrono>

#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/sleep.h"
#include "tunnel/line_helpers.h"
#include "tunnel/random_text.h"
#include "tunnel/split_at_blanks.h"
#include "tunnel/tunnel_record.h"

namespace tunnel {

namespace {

// The password goes to the child's standard input as its only bytes, then end of file.
// The failure's description never holds the password.
void handOverPassword(platform::FileHandle& input, const std::string& managementPassword) {
    try {
        input.writeData(managementPassword);
        input.closeFile();
    } catch (const platform::FileHandleError& failure) {
        platform::logf(" Catch exception in writing file handle:{}", failure.what());
    }
}

// The line's arrival tells that the program has started up; what follows it is read on
// the run loop, so the read end stays open.
void waitForFirstLine(platform::FileHandle& output, platform::Duration timeLimit) {
    output.setReadDeadline(std::chrono::steady_clock::now() + timeLimit);
    try {
        readLine(output);
    } catch (const platform::FileHandleError& failure) {
        platform::logf("no first line of output from the tunnel program: {}", failure.what());
    }
    output.setReadDeadline(std::nullopt);
}

// The process is followed through a handle and recorded in the runtime directory, so that
// it alone is ever signalled, by this run of the service or, after a restart, the next.
StartedTunnel startedTunnelOf(platform::ChildProcess& child, const platform::Settings& settings) {
    auto process = platform::RunningChild::follow(child.processId);
    recordLaunchedTunnel(process, settings);
    return {std::move(process), std::move(child.standardOutput), std::move(child.standardError)};
}

}  // namespace

std::vector<std::string> buildTunnelArguments(const std::optional<std::string>& head,
                                              const platform::Settings& settings) {
    const std::string commandLine = fmt::format(
        "{} --auth-nocache --auth-user-pass --management {} {} stdin --management-query-passwords --float "
        "--config {}/{}",
        platform::textOrNull(head), settings.managementHost, settings.managementPort,
        settings.installDirectory, settings.configurationName);
    platform::logf("launch argu:[{}]", commandLine);
    return splitAtBlanks(commandLine);
}

void launchTunnel(const std::vector<std::string>& arguments, ManagementHandOver& handOver,
                  const platform::Settings& settings) {
    const std::string launchPath = fmt::format("{}/{}", settings.installDirectory, settings.programName);
    platform::ChildLaunch launch =
        platform::launchChildProcess(launchPath, arguments, settings.installDirectory);
    if (!launch.child) {
        platform::logf("could not launch {}: {}", launchPath, launch.failure);
    }
    platform::log("after launch 1");
    StartedTunnel started = launch.child ? startedTunnelOf(*launch.child, settings) : StartedTunnel{};

    const std::string managementPassword =
        randomAlphanumericStringWithLength(settings.managementPasswordLength);
    platform::log("management password made");
    if (launch.child) {
        handOverPassword(launch.child->standardInput, managementPassword);
    }
    platform::log("after launch 2");
    if (launch.child) {
        waitForFirstLine(started.output, settings.firstLineTimeout);
    }

    handOver.createConnection(managementPassword, std::move(started));
    platform::log("Going to connnect ...");
    platform::sleepFor(settings.pauseBeforeConnecting);
    handOver.connect();
    platform::log("Going to quit thread");
}

}  // namespace tunnel
