// The one rule set a CONNECT must pass: the client applies it before sending, the service before launching.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace control {

// Why a CONNECT with these values is refused.
struct ConnectRefusal {
    enum class Reason {
        commandLine,        // a control character in the head, or a refused option (in `option`)
        credentials,        // a control character, or a character outside ISO Latin-1, in a credential
        credentialTooLong,  // the credential named in `field` is longer than one management parameter
        notCarried,         // the value named in `field` holds "~~", ends in "~" or is not UTF-8
        tooLong,            // the request line would exceed the longest request the service reads
    };
    Reason reason;
    std::string option;          // for a refused option: the piece of the head, as given
    std::string_view optionWhy;  // for a refused option: completes "it names the option ..., which ..."
    std::string_view field;      // for credentialTooLong and notCarried: "user name", "password" or
                                 // "command-line head"
};

// Whether the service may launch with these values: those of the request, or where it lacks one,
// those the user's earlier CONNECT left. An absent credential is never sent, so it passes. The
// head is looked at first, so that no later refusal shows a piece of a head that could forge a
// log line.
std::optional<ConnectRefusal> refusalOfLaunch(std::optional<std::string_view> username,
                                              std::optional<std::string_view> password,
                                              std::string_view head);

// Whether a client may send a CONNECT with these values: the service's rules above, then what
// the request line can carry. Nothing is copied: the password stays in the caller's buffer.
std::optional<ConnectRefusal> refusalOfConnect(std::string_view username, std::string_view password,
                                               std::string_view head);

}  // namespace control
