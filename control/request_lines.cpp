// Writes the control protocol's request lines and checks what a CONNECT may carry.
#include "control/request_lines.h"

#include <array>
#include <utility>

#include "control/request_framer.h"
#include "control/request_words.h"
#include "control/utf8.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/credentials_check.h"

namespace control {

namespace {

// A field's value ends at the first end marker after its start marker, so it cannot hold
// one, nor end in a "~" that would join the end marker.
bool fieldCanCarry(std::string_view value) {
    return value.find(kEndMarker) == std::string_view::npos && (value.empty() || value.back() != '~') &&
           decodeUtf8(value).has_value();
}

std::string line(std::string_view word) {
    return std::string(word) + "\n";
}

}  // namespace

std::string connectRequestLine(std::string_view username, std::string_view password, std::string_view head) {
    // Sized once: growing would leave copies of the password in memory given back.
    std::string text;
    text.reserve(kConnectWord.size() + kUsernameMarker.size() + username.size() + kPasswordMarker.size() +
                 password.size() + kCmdlineMarker.size() + head.size() + kEndMarker.size() + 1);
    text.append(kConnectWord);
    for (const auto& [marker, value] :
         {std::pair{kUsernameMarker, username}, std::pair{kPasswordMarker, password},
          std::pair{kCmdlineMarker, head}}) {
        text.append(marker).append(value);
    }
    // Each start marker begins with the end marker of the field before it.
    return text.append(kEndMarker).append("\n");
}

std::string disconnectRequestLine() {
    return line(kDisconnectWord);
}

std::string statusRequestLine() {
    return line(kStatusWord);
}

std::string detailRequestLine() {
    return line(kDetailWord);
}

std::optional<ConnectRefusal> refusalOfConnect(std::string_view username, std::string_view password,
                                               std::string_view head) {
    using Reason = ConnectRefusal::Reason;
    if (!tunnel::credentialsAcceptable(std::string(username), std::string(password))) {
        return ConnectRefusal{Reason::credentials, {}, {}};
    }
    if (tunnel::commandLineHoldsControlCharacter(head)) {
        return ConnectRefusal{Reason::commandLine, {}, {}};
    }
    if (auto refused = tunnel::rejectedCommandLineOption(head)) {
        return ConnectRefusal{Reason::commandLine, std::move(refused->option), {}};
    }
    const std::array<std::pair<std::string_view, std::string_view>, 3> fields{
        {{"user name", username}, {"password", password}, {"command-line head", head}}};
    for (const auto& [name, value] : fields) {
        if (!fieldCanCarry(value)) {
            return ConnectRefusal{Reason::notCarried, {}, std::string(name)};
        }
    }
    if (connectRequestLine(username, password, head).size() > kMaxRequestBytes) {
        return ConnectRefusal{Reason::tooLong, {}, {}};
    }
    return std::nullopt;
}

}  // namespace control
