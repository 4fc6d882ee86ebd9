// The control protocol's request lines as a client writes them, and what a CONNECT may carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace control {

// "CONNECT~~~~logonname=USER~~~~pass=PASSWORD~~~~comdline=HEAD~~\n"
std::string connectRequestLine(std::string_view username, std::string_view password, std::string_view head);
std::string disconnectRequestLine();
std::string statusRequestLine();
// "DETAIL\n".
std::string detailRequestLine();

// Why a CONNECT with these values would be refused (by the service, or because the line
// could not carry them), checked before anything is sent.
struct ConnectRefusal {
    enum class Reason {
        credentials,  // a control character in the user name or password
        commandLine,  // a control character in the head, or a refused option (in `option`)
        notCarried,   // a value holds "~~", ends in "~" or is not UTF-8
        tooLong,      // the line would exceed the longest request the service reads
    };
    Reason reason;
    std::string option;  // for a refused option, its name as given
    std::string field;   // for notCarried: "user name", "password" or "command-line head"
};

std::optional<ConnectRefusal> refusalOfConnect(std::string_view username, std::string_view password,
                                               std::string_view head);

}  // namespace control
