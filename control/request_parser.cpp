// Parsing of one framed control request: which command it is and, for CONNECT, its fields.
#include "control/request_parser.h"

#include "control/text_search.h"
#include "control/utf8.h"

namespace control {

namespace {

constexpr std::string_view kConnectWord = "CONNECT";
constexpr std::string_view kDisconnectWord = "DISCONNECT";
constexpr std::string_view kUsernameMarker = "~~~~logonname=";
constexpr std::string_view kPasswordMarker = "~~~~pass=";
constexpr std::string_view kCmdlineMarker = "~~~~comdline=";
constexpr std::string_view kEndMarker = "~~";

std::optional<std::string> fieldBetween(std::string_view requestText, std::string_view startMarker) {
    const TextRange found = rangeBetweenString(requestText, startMarker, kEndMarker);
    if (found.location == kNotFound) {
        return std::nullopt;
    }
    return std::string(requestText.substr(found.location, found.length));
}

}  // namespace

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

Request parseRequest(std::string_view line) {
    std::optional<std::string> text = decodeUtf8(line);
    if (text && text->starts_with(kConnectWord)) {
        RequestFields fields = takeRequestFields(*text);
        return {Request::Kind::connect, std::move(*text), std::move(fields)};
    }
    if (text && text->starts_with(kDisconnectWord)) {
        return {Request::Kind::disconnect, std::move(*text), {}};
    }
    return {Request::Kind::unrecognised, {}, {}};
}

}  // namespace control
