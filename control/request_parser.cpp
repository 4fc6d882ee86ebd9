// Parsing of one framed control request: which command it is and, for CONNECT, its fields.
#include "control/request_parser.h"

#include "control/request_words.h"
#include "control/text_search.h"
#include "control/utf8.h"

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
        return {Request::Kind::connect, takeRequestFields(*text)};
    }
    if (text && text->starts_with(kDisconnectWord)) {
        return {Request::Kind::disconnect, {}};
    }
    if (text && text->starts_with(kStatusWord)) {
        return {Request::Kind::status, {}};
    }
    if (text && text->starts_with(kDetailWord)) {
        return {Request::Kind::detail, {}};
    }
    return {Request::Kind::unrecognised, {}};
}

}  // namespace control
