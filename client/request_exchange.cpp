// Talks to the service's control port and turns what happens into an outcome.
#include "client/request_exchange.h"

#include "control/replies.h"
#include "platform/control_port_client.h"
#include "platform/error_text.h"
#include "platform/line_input.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <fmt/format.h>
#include <unistd.h>

namespace client {

namespace {

using Clock = platform::ControlPortConnection::Clock;

// Rewrites one line of standard error in place with the time waited so far.
class WaitingLine {
public:
    explicit WaitingLine(RequestKind request)
        : shown_(platform::isTerminal(STDERR_FILENO)),
          what_(request == RequestKind::connect ? "the tunnel" : "the service") {}
    ~WaitingLine() {
        if (shown_ && written_) {
            platform::writeStandardError("\r\033[K");
        }
    }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    void show(Clock::duration waited) {
        if (shown_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
            platform::writeStandardError(fmt::format("\rwaiting for {}\u2026 {} s", what_, seconds));
            written_ = true;
        }
    }

private:
    bool shown_;
    bool written_ = false;
    std::string what_;
};

Installation installationOf(const ClientOptions& options) {
    const platform::Settings builtIn;
    return {options.installDirectory, builtIn.programName, builtIn.configurationName};
}

}  // namespace

Outcome exchangeRequest(const ClientOptions& options, RequestKind request, const std::string& line) {
    const std::string address = platform::Settings().listenAddress;
    platform::ControlPortConnection connection;
    if (const int error = connection.open(address, options.port); error != 0) {
        return unreachable(options.port, platform::errorText(error));
    }
    if (const int error = connection.send(line); error != 0) {
        return unreachable(options.port, platform::errorText(error));
    }
    WaitingLine waitingLine(request);
    const auto reply = connection.receiveLine(Clock::now() + options.timeout, std::chrono::seconds(1),
                                              [&](Clock::duration waited) { waitingLine.show(waited); });
    switch (reply.kind) {
    case platform::ControlPortConnection::Reply::Kind::line:
        return outcomeOfReply(request, control::parseReply(reply.line), installationOf(options));
    case platform::ControlPortConnection::Reply::Kind::timedOut:
        return noReplyWithin(options.timeout);
    case platform::ControlPortConnection::Reply::Kind::closedWithoutLine:
        return closedWithoutReply();
    case platform::ControlPortConnection::Reply::Kind::failed:
        break;
    }
    return {kNoReply, fmt::format("The connection to the service failed before its reply: {}.",
                                  platform::errorText(reply.error))};
}

}  // namespace client
