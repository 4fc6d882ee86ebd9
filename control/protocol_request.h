// The control protocol's request lines, as a client writes them and the service reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace control {

// Requests are told apart by their first letters, CONNECT first.
inline constexpr std::string_view kConnectWord = "CONNECT";
inline constexpr std::string_view kDisconnectWord = "DISCONNECT";
inline constexpr std::string_view kStatusWord = "STATUS";

// A CONNECT field is its start marker, the value and the end marker.
inline constexpr std::string_view kUsernameMarker = "~~~~logonname=";
inline constexpr std::string_view kPasswordMarker = "~~~~pass=";
inline constexpr std::string_view kCmdlineMarker = "~~~~comdline=";
inline constexpr std::string_view kEndMarker = "~~";

// The longest request line the service reads, its newline included.
inline constexpr std::size_t kLongestRequestLine = 2047;

// "CONNECT~~~~logonname=USER~~~~pass=PASSWORD~~~~comdline=HEAD~~\n"
std::string connectRequestLine(std::string_view username, std::string_view password, std::string_view head);
std::string disconnectRequestLine();
std::string statusRequestLine();

// Why a CONNECT with these values would be refused (by the service, or because the line
// could not carry them), checked before anything is sent.
struct ConnectRefusal {
    enum class Reason {
        credentials,    // a control character in the user name or password
        commandLine,    // a control character in the head, or a refused option (in `option`)
        notCarried,     // a value holds "~~", ends in "~" or is not UTF-8
        tooLong,        // the line would exceed kLongestRequestLine
    };
    Reason reason;
    std::string option;  // for a refused option, its name as given
    std::string field;   // for notCarried: "user name", "password" or "command-line head"
};

std::optional<ConnectRefusal> refusalOfConnect(std::string_view username, std::string_view password,
                                               std::string_view head);

}  // namespace control
