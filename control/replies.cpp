// Every reply line the service sends to a control client, the error codes they carry, and
// how a client reads them back.
#include "control/replies.h"

#include <array>
#include <initializer_list>

namespace control {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kWordSeparator = ",";
constexpr std::string_view kError = "ERROR,";
constexpr std::string_view kFailureHead = "VPN_FAIL_WITH_REASON:[";
constexpr std::string_view kFailureTail = "]";

// In the order of ErrorCode.
constexpr std::array<std::string_view, 7> kErrorCodeTexts = {
    "UNKNOWN_COMMAND",          "VPN_DIRECTORY_NOT_EXIST",  "VPN_PROGRAM_NOT_EXIST",
    "VPN_OLD_INSTANCE_RUNNING", "VPN_INSTANCE_NOT_RUNNING", "VPN_CMDLINE_REJECTED",
    "VPN_CREDENTIALS_REJECTED",
};

// Each reply builder below passes its pieces through here, which is where the reply gets its
// closing newline.
std::string line(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text += piece;
    }
    text += '\n';
    return text;
}

// Gets the code without "ERROR,", and the whole line as well, which is what an unknown code is
// reported with.
Reply readError(std::string_view code, std::string_view wholeLine) {
    if (code.starts_with(kFailureHead) && code.ends_with(kFailureTail) &&
        code.size() >= kFailureHead.size() + kFailureTail.size()) {
        code.remove_prefix(kFailureHead.size());
        code.remove_suffix(kFailureTail.size());
        return {Reply::Kind::tunnelFailed, {}, std::string(code)};
    }
    // The position found becomes the ErrorCode, so the table and the enum must change together:
    // "VPN_DIRECTORY_NOT_EXIST" is at index 1, which is directoryNotExist.
    for (std::size_t index = 0; index < kErrorCodeTexts.size(); ++index) {
        if (code == kErrorCodeTexts[index]) {
            return {Reply::Kind::error, static_cast<ErrorCode>(index), {}};
        }
    }
    return {Reply::Kind::unrecognised, {}, std::string(wholeLine)};
}

}  // namespace

// A value outside the table makes at() throw std::out_of_range. The view returned points at a
// string literal, so it stays valid for the whole run.
std::string_view errorCodeText(ErrorCode code) {
    return kErrorCodeTexts.at(static_cast<std::size_t>(code));
}

std::string okReply() {
    return line({kOk});
}

std::string errorReply(ErrorCode code) {
    return line({kError, errorCodeText(code)});
}

std::string failureReply(std::string_view lastState) {
    return line({kError, kFailureHead, lastState, kFailureTail});
}

// Only an absent state becomes NONE; an empty one is sent as "OK,\n".
std::string statusReply(std::optional<std::string_view> lastState) {
    return line({kOk, kWordSeparator, lastState.value_or(kNoConnectionWord)});
}

std::string detailReply(std::string_view detailObject) {
    return line({kOk, kWordSeparator, detailObject});
}

Reply parseReply(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (text == kOk) {
        // The empty braces set error to the zero enumerator, unknownCommand, which is also its
        // default, so replies of this kind compare equal however they were built.
        return {Reply::Kind::ok, {}, {}};
    }
    // The first test guarantees that substr starts within the text. "OK,NONE" loses 2 + 1
    // characters and leaves "NONE"; "OKAY" fails at the separator and ends up unrecognised.
    if (text.starts_with(kOk) && text.substr(kOk.size()).starts_with(kWordSeparator)) {
        return {Reply::Kind::ok, {}, std::string(text.substr(kOk.size() + kWordSeparator.size()))};
    }
    if (text.starts_with(kError)) {
        // The second argument has already lost its newline, as the detail of an unrecognised reply
        // requires.
        return readError(text.substr(kError.size()), text);
    }
    return {Reply::Kind::unrecognised, {}, std::string(text)};
}

}  // namespace control
