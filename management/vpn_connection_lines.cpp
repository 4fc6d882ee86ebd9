// The reading side of VPN_connection: the lines OpenVPN's management interface sends,
// and the answers to its prompts and credential requests.
#include <charconv>
#include <functional>
#include <vector>

#include "management/credential_text.h"
#include "management/line_reader.h"
#include "management/management_line.h"
#include "management/secret_filter.h"
#include "management/state_words.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/wall_clock.h"

namespace management {

namespace {

constexpr auto ascii = platform::TextEncoding::ascii;
constexpr auto isoLatin1 = platform::TextEncoding::isoLatin1;

}  // namespace

// Empty and byte-count lines are dealt with here and now; every other line is handled
// by a later pass of the run loop, in the order the lines arrived.
void VPN_connection::managementDataAvailable(platform::ManagementSocket& socket,
                                             std::uint32_t /*bufferLength*/) {
    if (&socket != managementSocket_.get()) {
        return;
    }
    log_.write("data Avaiable in vpn connection");
    while (auto line = readLine(socket.incoming())) {
        logWithoutSecrets(">>> " + *line);
        if (line->starts_with(">BYTECOUNT:")) {
            noteByteCount(std::string_view(*line).substr(std::string_view(">BYTECOUNT:").size()));
            continue;
        }
        if (line->empty() || line->starts_with(">BYTECOUNT_CLI:")) {
            continue;
        }
        platform::postToMainRunLoop(
            [self = shared_from_this(), line = std::move(*line)] { self->processLine(line); });
    }
}

void VPN_connection::processLine(const std::string& line) {
    logWithoutSecrets("we have process line=[" + line + "]");
    if (tryingToHookup_ && !isHookedup_) {
        isHookedup_ = true;
        tryingToHookup_ = false;
    }
    if (!line.starts_with('>')) {
        setPIDFromLine(line);
        return;
    }
    if (line.starts_with(">STATE:")) {
        setStateFromLine(line);
        return;
    }
    const auto notification = splitNotification(line);
    if (!notification) {
        return;
    }
    // Named views, not a structured binding: the lambdas below capture them.
    const std::string_view command = notification->command;
    const std::string_view parameters = notification->parameters;
    logWithoutSecrets(fmt::format("Found command '{}' with parameters: {}", command, parameters));
    if (command == "PASSWORD") {
        provideCredentials(std::string(parameters), line);
        if (authFailed_) {
            tellObservers([](ConnectionObserver& observer) { observer.passwordFailed(); });
        }
    } else if (command == "Enter Management Password") {
        sendManagementPassword();
    } else if (command == "ENTER PASSWORD") {
        log_.write("require to send mgm password");
        sendManagementPassword();
    } else if (command == "HOLD") {
        writeToManagement("hold release\r\n", ascii);
    } else if (command == "FATAL") {
        fatalMessage_ = parameters;
        tellObservers([&](ConnectionObserver& observer) { observer.fatal(parameters); });
    } else if (command == "UPDOWN") {
        dns_->takeUpdown(parameters);
    }
    tellObservers([&](ConnectionObserver& observer) { observer.notification(command, parameters); });
}

void VPN_connection::sendManagementPassword() {
    sendManagementPasswordLine();
    writeToManagement("hold release\r\n", ascii);
}

// The line is built in a Secret, so that no copy of the password outlives the write.
void VPN_connection::sendManagementPasswordLine() {
    const platform::Secret line = platform::Secret::joined(
        {ran_mgm_password_ ? ran_mgm_password_->reveal() : std::string_view("(null)"), "\r\n"});
    writeToManagement(line.reveal(), ascii);
}

void VPN_connection::setPIDFromLine(const std::string& line) {
    if (line.find("SUCCESS: pid=") == std::string::npos) {
        return;
    }
    pid_ = pidFromReply(line);
    platform::logf(log_, "pid={}", pid_);
}

void VPN_connection::setStateFromLine(const std::string& line) {
    try {
        const auto report = splitStateReport(line);
        if (!report) {
            return;
        }
        const std::string word(report->word);
        logWithoutSecrets("we have stateString=[" + word + "]");
        if (const auto state = stateWordNamed(word)) {
            noteStateReason(*state, report->detail);
            noteEndpoints(*report);
            processState(*state, std::string(report->dated));
            followState(*state, report->detail);
        }
    } catch (const std::exception&) {
        logWithoutSecrets("Caught exception in setStateFromLine: \"" + line + "\"");
    }
}

// The last reason OpenVPN gave with a state ("RECONNECTING,tls-error"), which later
// states without one do not hide.
void VPN_connection::noteStateReason(StateWord state, std::string_view detail) {
    if (!detail.empty() && state != StateWord::connected) {
        lastStateReason_ = fmt::format("{} ({})", stateWordText(state), detail);
    }
}

namespace {

std::optional<std::string> unlessEmpty(std::string_view piece) {
    return piece.empty() ? std::nullopt : std::optional<std::string>(piece);
}

// A port as OpenVPN writes it: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> portNumberIn(std::string_view piece) {
    std::uint32_t port = 0;
    if (piece.empty() || piece.size() > 5 ||
        piece.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    for (const char digit : piece) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    return port >= 1 && port <= 65535 ? std::optional(static_cast<std::uint16_t>(port)) : std::nullopt;
}

}  // namespace

// The addresses of the last state report with a known word; an IPv6-only tunnel gives its
// IPv6 address.
void VPN_connection::noteEndpoints(const StateReport& report) {
    endpoints_ = {unlessEmpty(report.tunnelAddress.empty() ? report.tunnelAddress6 : report.tunnelAddress),
                  unlessEmpty(report.serverAddress), portNumberIn(report.serverPort)};
}

void VPN_connection::processState(StateWord state, const std::string& /*dated*/) {
    if (state == StateWord::exiting) {
        hasDisconnected();
    } else {
        setState(state);
    }
}

// The tunnel's course: its first CONNECTED starts OpenVPN's byte counts, each later one is a
// reconnect.
void VPN_connection::followState(StateWord state, std::string_view reason) {
    stateReported_ = true;
    currentStateReason_ = std::string(reason);
    if (state == StateWord::connected) {
        if (history_.connectedSince) {
            ++history_.reconnects;
        } else {
            history_.connectedSince = platform::secondsSinceEpoch();
            if (settings_.bytecountInterval > 0) {
                writeToManagement(fmt::format("bytecount {}\r\n", settings_.bytecountInterval), ascii);
            }
        }
    }
    tellObservers([&](ConnectionObserver& observer) { observer.stateReported(state, reason); });
}

namespace {

std::optional<std::uint64_t> countIn(std::string_view digits) {
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return count;
}

}  // namespace

// ">BYTECOUNT:in,out": both counts, or nothing taken.
void VPN_connection::noteByteCount(std::string_view parameters) {
    const std::size_t comma = parameters.find(',');
    if (comma == std::string_view::npos) {
        return;
    }
    const auto in = countIn(parameters.substr(0, comma));
    const auto out = countIn(parameters.substr(comma + 1));
    if (in && out) {
        history_.bytesIn = in;
        history_.bytesOut = out;
    }
}

void VPN_connection::provideCredentials(const std::string& parameters, const std::string& line) {
    authFailed_ = false;
    if (parameters.find("Need '") == std::string::npos || parameters.find("password") == std::string::npos) {
        authFailed_ = parameters.starts_with("Verification Failed");
        logWithoutSecrets(
            "Unrecognized PASSWORD command from OpenVPN management interface has been ignored:\n" + line);
        return;
    }
    if (line.find("Auth") == std::string::npos) {
        return;
    }
    if (platform::debugEnabled()) {
        log_.write("Server wants user auth/pass.");
    }
    if (!username_ || !ran_password_) {
        disconnectAndWait(true, true);
        return;
    }
    sendCredential("username", *username_);
    sendCredential("password", ran_password_->reveal());
}

void VPN_connection::sendCredential(std::string_view kind, std::string_view value) {
    if (holdsLineBreakOrZero(value)) {
        platform::logf(log_, "Refused to send the Auth {}: it holds a line break or a zero byte", kind);
        return;
    }
    if (!fitsOneManagementParameter(value)) {
        platform::logf(log_, "Refused to send the Auth {}: it is longer than one management parameter", kind);
        return;
    }
    const platform::Secret command =
        platform::Secret::joined({kind, " \"Auth\" \"", escapeForManagement(value).reveal(), "\"\r\n"});
    writeToManagement(command.reveal(), isoLatin1);
}

// The management interface echoes the first word of a line it does not know ("ERROR:
// unknown command [...]"), which is how the management password, sent again in answer to
// a late prompt, comes back. It never repeats the user's password, which only ever goes
// out inside a "password" command. Masking that password wherever it happens to occur
// (a password such as "password" or "Auth") would point at it, so only the random
// management password is masked.
void VPN_connection::logWithoutSecrets(std::string line) const {
    if (!ran_mgm_password_) {
        log_.write(line);
        return;
    }
    log_.write(hideSecrets(std::move(line), {ran_mgm_password_->reveal()}));
}

}  // namespace management
