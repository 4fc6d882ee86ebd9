// The shapes of one management line: notification, state report, a reply's process id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace management {

// A line beginning with ">" is a notification: its command is the text between the ">"
// and the first ":", its parameters everything after that colon.
struct Notification {
    std::string_view command;
    std::string_view parameters;
};

// None when the line is no notification or holds no colon.
std::optional<Notification> splitNotification(std::string_view line);

// The process id in a reply such as "SUCCESS: pid=1234": the text after the line's last
// "=", read as a decimal number after optional white space and one optional sign, up to
// the first other character. No digits give 0; a number beyond 32 bits is clamped.
std::int32_t pidFromReply(std::string_view line);

// A state report ">STATE:time,WORD,detail,tunnel address,server address,server port,local
// address,local port,tunnel IPv6 address": the line cut at every comma, each piece untrimmed
// and empty when the line has fewer. `detail` is OpenVPN's short reason, such as
// "auth-failure" or "tls-error".
struct StateReport {
    std::string_view dated;  // ">STATE:" with the time stamp
    std::string_view word;
    std::string_view detail;
    std::string_view tunnelAddress;
    std::string_view serverAddress;
    std::string_view serverPort;
    std::string_view localAddress;
    std::string_view localPort;
    std::string_view tunnelAddress6;
};

// None when the line holds no comma.
std::optional<StateReport> splitStateReport(std::string_view line);

}  // namespace management
