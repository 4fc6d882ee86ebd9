// The client's sentence and exit status for every reply code and every failure to get one.
#include "client/outcome.h"

#include "control/request_framer.h"

#include <fmt/format.h>

namespace client {

namespace {

Outcome outcomeOfOk(RequestKind request, const std::string& stateWord) {
    switch (request) {
    case RequestKind::connect:
        return {kDone, "The tunnel is up."};
    case RequestKind::disconnect:
        return {kDone, "The service has told OpenVPN to end the tunnel."};
    case RequestKind::status:
        break;
    }
    if (stateWord == control::kNoConnectionWord) {
        return {kDone, "No tunnel has been started since the service started."};
    }
    return {kDone, fmt::format("The tunnel's last state is {}.", stateWord)};
}

Outcome outcomeOfError(control::ErrorCode code, const Installation& installation) {
    using control::ErrorCode;
    const std::string program = installation.directory + "/" + installation.programName;
    switch (code) {
    case ErrorCode::cmdlineRejected:
        return {kRefused, "The service refused the command-line head: it holds a control character or names an "
                          "option the service does not pass on."};
    case ErrorCode::credentialsRejected:
        return {kRefused, "The service refused the user name or password (a control character, or more than it "
                          "accepts)."};
    case ErrorCode::directoryNotExist:
        return {kInstallation, fmt::format("The service's installation directory {} is missing or not a directory.",
                                           installation.directory)};
    case ErrorCode::programNotExist:
        return {kInstallation,
                fmt::format("There is no OpenVPN program in the installation directory: {} is missing.", program)};
    case ErrorCode::oldInstanceRunning:
        return {kOpenvpnProcess, "An OpenVPN process from before would not end, so no tunnel was started."};
    case ErrorCode::instanceNotRunning:
        return {kOpenvpnProcess,
                fmt::format("OpenVPN ({}) was started but did not keep running; see the system log and {}/{}.",
                            program, installation.directory, installation.configurationName)};
    case ErrorCode::unknownCommand:
        break;
    }
    return {kNotUnderstood, "The service does not know this request (is it an older version?)."};
}

}  // namespace

Outcome outcomeOfReply(RequestKind request, const control::Reply& reply, const Installation& installation) {
    using Kind = control::Reply::Kind;
    switch (reply.kind) {
    case Kind::ok:
        return outcomeOfOk(request, reply.detail);
    case Kind::error:
        return outcomeOfError(reply.error, installation);
    case Kind::tunnelFailed:
        return {kTunnelFailed,
                reply.detail.empty()
                    ? "The tunnel did not come up; OpenVPN reported no state."
                    : fmt::format("The tunnel did not come up; OpenVPN's last state was {}.", reply.detail)};
    case Kind::unrecognised:
        break;
    }
    return {kNotUnderstood, fmt::format("The service's reply is not understood: {}", reply.detail)};
}

Outcome outcomeOfRefusal(const control::ConnectRefusal& refusal) {
    using Reason = control::ConnectRefusal::Reason;
    switch (refusal.reason) {
    case Reason::credentials:
        return {kRefused, "Not sent: the service refuses this user name or password (a control character, or more "
                          "than it accepts)."};
    case Reason::commandLine:
        return {kRefused,
                refusal.option.empty()
                    ? "Not sent: the command-line head holds a control character other than the tab."
                    : fmt::format("Not sent: the command-line head names {}, an option the service does not pass on.",
                                  refusal.option)};
    case Reason::notCarried:
        return {kRefused, fmt::format("Not sent: the {} cannot be carried by the request (it holds \"~~\", ends in "
                                      "\"~\" or is not UTF-8).",
                                      refusal.field)};
    case Reason::tooLong:
        break;
    }
    return {kRefused, fmt::format("Not sent: the request would be longer than the {} bytes the service reads.",
                                  control::kMaxRequestBytes)};
}

Outcome unreachable(std::uint16_t port, const std::string& reason) {
    return {kUnreachable,
            fmt::format("Nothing answers on 127.0.0.1 port {} ({}); is quillwortd running?", port, reason)};
}

Outcome closedWithoutReply() {
    return {kNoReply, "The service closed the connection without a reply; see the system log."};
}

Outcome noReplyWithin(std::chrono::milliseconds timeout) {
    return {kNoReply, fmt::format("No reply within {:g} s; the service may still be working on the request.",
                                  static_cast<double>(timeout.count()) / 1000)};
}

}  // namespace client
