// Splitting single management lines: notifications, state reports and process ids.
#include "management/management_line.h"

#include <algorithm>
#include <limits>

namespace management {

// Single management lines are cut here into pieces or read as a number. The pieces are views into
// the caller's line, so its bytes must outlive them. A line of the wrong shape gives none, while
// the process id reader has no failure result and gives 0 when it finds no digits. A notification
// splits at its first colon, so later colons stay in the text: ">A:b:c" gives "A" and "b:c".
std::optional<Notification> splitNotification(std::string_view line) {
    if (!line.starts_with('>')) {
        return std::nullopt;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return Notification{line.substr(1, colon - 1), line.substr(colon + 1)};
}

std::int32_t pidFromReply(std::string_view line) {
    // Without an '=', rfind gives npos, and adding 1 wraps to 0, so the whole line is read.
    std::string_view text = line.substr(line.rfind('=') + 1);
    // On blank text the search gives npos; the minimum caps it at the size, leaving nothing to
    // parse.
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // One above the largest 32-bit value, so that -2147483648 can be reached. Capping at each
    // digit keeps the 64-bit sum from overflowing however long the number is.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') {
            break;
        }
        magnitude = std::min(kLimit, magnitude * 10 + (character - '0'));
    }
    const std::int64_t value = negative ? -magnitude : std::min<std::int64_t>(magnitude, kLimit - 1);
    return static_cast<std::int32_t>(value);
}

std::optional<StateReport> splitStateReport(std::string_view line) {
    if (line.find(',') == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line;
    bool piecesLeft = true;
    // The next piece up to its comma; empty once the line is used up.
    const auto nextPiece = [&]() -> std::string_view {
        if (!piecesLeft) {
            return {};
        }
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        piecesLeft = comma != std::string_view::npos;
        rest.remove_prefix(piecesLeft ? comma + 1 : rest.size());
        return piece;
    };
    StateReport report;
    // Fields are filled by position: "5,UP" sets `dated` to "5" and `word` to "UP" and leaves the
    // rest empty. Anything after a ninth comma is dropped.
    for (std::string_view* piece :
         {&report.dated, &report.word, &report.detail, &report.tunnelAddress, &report.serverAddress,
          &report.serverPort, &report.localAddress, &report.localPort, &report.tunnelAddress6}) {
        *piece = nextPiece();
    }
    return report;
}

}  // namespace management
