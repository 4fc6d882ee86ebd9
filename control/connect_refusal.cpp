// The one rule set a CONNECT must pass: the client applies it before sending, the service before launching.
#include "control/connect_refusal.h"

#include <array>
#include <utility>

#include "control/request_framer.h"
#include "control/request_lines.h"
#include "control/request_words.h"
#include "control/utf8.h"
#include "management/credential_text.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"

namespace control {

namespace {

using Reason = ConnectRefusal::Reason;

// ConnectRefusal::field is only a view, so it needs names that last as long as the program, as
// these literals do.
constexpr std::string_view kUsernameField = "user name";
constexpr std::string_view kPasswordField = "password";
constexpr std::string_view kHeadField = "command-line head";

ConnectRefusal refusalFor(Reason reason, std::string_view field = {}) {
    return ConnectRefusal{reason, {}, {}, field};
}

// A field's value ends at the first end marker after its start marker, so it cannot hold
// one, nor end in a "~" that would join the end marker.
bool fieldCanCarry(std::string_view value) {
    // Emptiness is tested before back(), which needs at least one character. With the end marker
    // "~~", the value "ab~" would go out as "ab~~~" and be read back as "ab".
    return value.find(kEndMarker) == std::string_view::npos && (value.empty() || value.back() != '~') &&
           isWellFormedUtf8(value);
}

}  // namespace

std::optional<ConnectRefusal> refusalOfLaunch(std::optional<std::string_view> username,
                                              std::optional<std::string_view> password,
                                              std::string_view head) {
    // Has to precede the option check, whose refusal carries a piece of the head that ends up in
    // the log.
    if (tunnel::commandLineHoldsControlCharacter(head)) {
        return refusalFor(Reason::commandLine);
    }
    if (auto refused = tunnel::rejectedCommandLineOption(head)) {
        return ConnectRefusal{Reason::commandLine, std::move(refused->option), refused->reason, {}};
    }
    if (!tunnel::credentialsAcceptable(username, password)) {
        return refusalFor(Reason::credentials);
    }
    // The pairs hold views, so the password is not copied. When both credentials are too long, the
    // user name is the one reported.
    for (const auto& [field, value] :
         {std::pair{kUsernameField, username}, std::pair{kPasswordField, password}}) {
        if (value && !management::fitsOneManagementParameter(*value)) {
            return refusalFor(Reason::credentialTooLong, field);
        }
    }
    return std::nullopt;
}

std::optional<ConnectRefusal> refusalOfConnect(std::string_view username, std::string_view password,
                                               std::string_view head) {
    // Plain views become present optionals here, so an empty credential is checked as a given one,
    // not passed over as absent.
    if (auto refusal = refusalOfLaunch(username, password, head)) {
        return refusal;
    }
    const std::array<std::pair<std::string_view, std::string_view>, 3> fields{
        {{kUsernameField, username}, {kPasswordField, password}, {kHeadField, head}}};
    for (const auto& [field, value] : fields) {
        if (!fieldCanCarry(value)) {
            return refusalFor(Reason::notCarried, field);
        }
    }
    // The limit is on the whole line, so no field is named. A line of exactly kMaxRequestBytes
    // still passes.
    if (connectRequestLineLength(username, password, head) > kMaxRequestBytes) {
        return refusalFor(Reason::tooLong);
    }
    return std::nullopt;
}

}  // namespace control
