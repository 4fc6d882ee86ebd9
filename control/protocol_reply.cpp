// Reads and writes the control protocol's reply lines.
#include "control/protocol_reply.h"

#include <array>
#include <utility>

namespace control {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kOkWithWord = "OK,";
constexpr std::string_view kError = "ERROR,";
constexpr std::string_view kFailureHead = "VPN_FAIL_WITH_REASON:[";
constexpr std::string_view kFailureTail = "]";

// Matched against the complete code text. The tunnel failure is not listed because its text varies
// with the state word.
constexpr std::array<std::pair<std::string_view, ReplyCode>, 7> kErrorCodes{{
    {"VPN_CMDLINE_REJECTED", ReplyCode::cmdlineRejected},
    {"VPN_CREDENTIALS_REJECTED", ReplyCode::credentialsRejected},
    {"VPN_DIRECTORY_NOT_EXIST", ReplyCode::directoryMissing},
    {"VPN_PROGRAM_NOT_EXIST", ReplyCode::programMissing},
    {"VPN_OLD_INSTANCE_RUNNING", ReplyCode::oldInstanceRunning},
    {"VPN_INSTANCE_NOT_RUNNING", ReplyCode::instanceNotRunning},
    {"UNKNOWN_COMMAND", ReplyCode::unknownCommand},
}};

// substr cuts the count to what is there, so a text shorter than the prefix just compares unequal.
bool beginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The size test must come first: on a shorter text the subtraction would wrap around and substr
// would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Reply parseError(std::string_view code, std::string_view line) {
    if (beginsWith(code, kFailureHead) && endsWith(code, kFailureTail) &&
        code.size() >= kFailureHead.size() + kFailureTail.size()) {
        // For "VPN_FAIL_WITH_REASON:[AUTH]", 27 characters less 22 for the head and 1 for the tail
        // leave the 4 of "AUTH"; empty brackets give an empty word.
        const auto word = code.substr(kFailureHead.size(), code.size() - kFailureHead.size() - kFailureTail.size());
        return {ReplyCode::tunnelFailed, std::string(word)};
    }
    for (const auto& [text, replyCode] : kErrorCodes) {
        if (code == text) {
            return {replyCode, {}};
        }
    }
    // Returns the line with its "ERROR," so that the caller can show an unknown code just as it
    // came.
    return {ReplyCode::unrecognised, std::string(line)};
}

}  // namespace

Reply parseReply(std::string_view line) {
    // Takes off one newline at most: "OK\n\n" becomes "OK\n", which matches nothing below and is
    // unrecognised.
    if (endsWith(line, "\n")) {
        line.remove_suffix(1);
    }
    if (line == kOk) {
        return {ReplyCode::ok, {}};
    }
    // The comma is part of the prefix, so "OKAY" is not taken for success, while "OK," is ok with
    // an empty detail.
    if (beginsWith(line, kOkWithWord)) {
        return {ReplyCode::ok, std::string(line.substr(kOkWithWord.size()))};
    }
    if (beginsWith(line, kError)) {
        return parseError(line.substr(kError.size()), line);
    }
    return {ReplyCode::unrecognised, std::string(line)};
}

// NONE stands in only for a missing word; an empty one gives "OK,\n".
std::string statusReplyLine(const std::optional<std::string>& stateWord) {
    return std::string(kOkWithWord) + stateWord.value_or("NONE") + "\n";
}

}  // namespace control
