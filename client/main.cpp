// quillwort: asks the quillwortd service to bring the OpenVPN tunnel up or down, or how it stands.
#include "client/client_options.h"
#include "client/outcome.h"
#include "client/password_source.h"
#include "client/request_exchange.h"
#include "control/request_lines.h"
#include "platform/descriptor.h"
#include "platform/log.h"
#include "platform/signals.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int report(const client::Outcome& outcome) {
    if (outcome.exitStatus == client::kDone) {
        std::fputs((outcome.sentence + "\n").c_str(), stdout);
    } else {
        platform::writeStandardError("quillwort: " + outcome.sentence + "\n");
    }
    return outcome.exitStatus;
}

int connect(const client::ClientOptions& options) {
    const client::PasswordRead read = client::obtainPassword(options.passwordFile, *options.user);
    if (!read.password) {
        platform::writeStandardError("quillwort: " + read.problem + "\n");
        return client::kUsage;
    }
    if (const auto refusal = control::refusalOfConnect(*options.user, *read.password, options.head)) {
        return report(client::outcomeOfRefusal(*refusal));
    }
    return report(client::exchangeRequest(options, client::RequestKind::connect,
                                          control::connectRequestLine(*options.user, *read.password, options.head)));
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::ensureStandardDescriptorsOpen()) {
        return client::kUsage;
    }
    platform::ignoreBrokenPipeSignal();
    const client::ParsedCommandLine parsed = client::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        platform::writeStandardError("quillwort: " + parsed.error + "\n" + client::usageText());
        return client::kUsage;
    }
    const client::ClientOptions& options = *parsed.options;
    switch (options.command) {
    case client::Command::help:
        std::fputs(client::usageText().c_str(), stdout);
        return client::kDone;
    case client::Command::version:
        std::fputs(client::versionText().c_str(), stdout);
        return client::kDone;
    case client::Command::connect:
        return connect(options);
    case client::Command::disconnect:
        return report(
            client::exchangeRequest(options, client::RequestKind::disconnect, control::disconnectRequestLine()));
    case client::Command::status:
        break;
    }
    return report(client::exchangeRequest(options, client::RequestKind::status, control::statusRequestLine()));
}
