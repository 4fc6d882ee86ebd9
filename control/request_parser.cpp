// Parsing of one framed control request: which command it is and, for CONNECT, its fields.
#include "control/request_parser.h"

#include "control/request_words.h"
#include "control/text_search.h"
#include "control/utf8.h"

namespace control {

namespace {

// Turns a framed line into a Request, testing UTF-8 first and then the opening word. Only a
// CONNECT goes on to takeRequestFields, which cuts out each value through fieldBetween. A value
// stays a view into the line until its field type is built, so the password goes straight into a
// Secret.
template <typename Field>
std::optional<Field> fieldBetween(std::string_view requestText, std::string_view startMarker) {
    const TextRange found = rangeBetweenString(requestText, startMarker, kEndMarker);
    if (found.location == kNotFound) {
        return std::nullopt;
    }
    // An empty value is still a present field: "~~~~pass=~~" gives an empty password, not an
    // absent one.
    return Field(requestText.substr(found.location, found.length));
}

}  // namespace

RequestFields takeRequestFields(std::string_view requestText) {
    RequestFields fields;
    fields.username = fieldBetween<std::string>(requestText, kUsernameMarker);
    if (fields.username) {
        // In "~~~~logonname=ann~~~~pass=x~~" the name ends at the first two tildes of this marker;
        // searching the whole text again still finds all four.
        fields.password = fieldBetween<platform::Secret>(requestText, kPasswordMarker);
    }
    if (fields.password) {
        fields.cmdline = fieldBetween<std::string>(requestText, kCmdlineMarker);
    }
    return fields;
}

Request parseRequest(std::string_view line) {
    if (!isWellFormedUtf8(line)) {
        return {Request::Kind::unrecognised, {}};
    }
    if (line.starts_with(kConnectWord)) {
        return {Request::Kind::connect, takeRequestFields(line)};
    }
    if (line.starts_with(kDisconnectWord)) {
        return {Request::Kind::disconnect, {}};
    }
    if (line.starts_with(kStatusWord)) {
        return {Request::Kind::status, {}};
    }
    if (line.starts_with(kDetailWord)) {
        return {Request::Kind::detail, {}};
    }
    return {Request::Kind::unrecognised, {}};
}

}  // namespace control
