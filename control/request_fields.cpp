#include "control/request_fields.h"

#include "control/process_globals.h"
#include "control/protocol_request.h"
#include "platform/log.h"

namespace control {

namespace {

std::optional<std::string> fieldBetween(std::string_view requestText, std::string_view startMarker) {
    const TextRange found = rangeBetweenString(requestText, startMarker, kEndMarker);
    if (found.location == kNotFound) {
        return std::nullopt;
    }
    return std::string(requestText.substr(found.location, found.length));
}

}  // namespace

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options,
                             TextRange range) {
    std::uint64_t start = range.location;
    if (startMarker) {
        const TextRange match = rangeOfString(text, *startMarker, options, range);
        if (match.location == kNotFound) {
            return kNotFoundRange;
        }
        start = match.location + match.length;
    }
    const std::uint64_t end = range.location + range.length;
    if (!endMarker) {
        return {start, end - start};
    }
    const TextRange match = rangeOfString(text, *endMarker, options, {start, end - start});
    if (match.location == kNotFound) {
        return kNotFoundRange;
    }
    return {start, match.location - start};
}

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker, SearchOptions options) {
    return rangeBetweenString(text, startMarker, endMarker, options, {0, text.size()});
}

TextRange rangeBetweenString(std::string_view text, const std::optional<std::string_view>& startMarker,
                             const std::optional<std::string_view>& endMarker) {
    return rangeBetweenString(text, startMarker, endMarker, 0);
}

RequestFields takeRequestFields(std::string_view requestText) {
    RequestFields fields;
    fields.username = fieldBetween(requestText, kUsernameMarker);
    if (fields.username) {
        fields.password = fieldBetween(requestText, kPasswordMarker);
    }
    if (fields.password) {
        fields.cmdline = fieldBetween(requestText, kCmdlineMarker);
    }
    return fields;
}

bool parseRequestFields(std::string_view requestText) {
    RequestFields fields = takeRequestFields(requestText);
    if (!fields.username) {
        return false;
    }
    requestUsername = std::move(fields.username);
    platform::logf("We have username=[{}]", *requestUsername);
    if (!fields.password) {
        return false;
    }
    requestPassword = std::move(fields.password);
    platform::log("We have the password field");
    if (!fields.cmdline) {
        return false;
    }
    requestCmdline = std::move(fields.cmdline);
    platform::logf("We have cmdline=[{}]", *requestCmdline);
    return true;
}

}  // namespace control
