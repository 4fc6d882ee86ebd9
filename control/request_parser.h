// Parsing of one framed control request: which command it is and, for CONNECT, its fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace control {

// The fields of a CONNECT request, taken in the order user name, password, command-line
// head; the first field missing ends the taking, so the later ones stay absent too. The
// password is a Secret: every copy of it is overwritten when it goes.
struct RequestFields {
    std::optional<std::string> username;
    std::optional<platform::Secret> password;
    std::optional<std::string> cmdline;

    bool operator==(const RequestFields&) const = default;
};

// Each field is searched for in the whole text: its start marker ("~~~~logonname=",
// "~~~~pass=", "~~~~comdline="), then the value up to the first "~~" after it.
RequestFields takeRequestFields(std::string_view requestText);

// A request as the service tells it apart: by the start of its text, case-sensitively,
// CONNECT tested first, then DISCONNECT, then STATUS, then DETAIL. Bytes that are not UTF-8
// give no text and are unrecognised. The one parse of a request: the branches take this value.
// The text is the line's own bytes, checked to be UTF-8, never a copy of them: the password's
// one copy made here is the Secret in the fields.
struct Request {
    enum class Kind { connect, disconnect, status, detail, unrecognised };
    Kind kind;
    RequestFields fields;  // CONNECT only: the fields the line carries

    bool operator==(const Request&) const = default;
};

// `line` is the framed request: the bytes up to their first newline, newline included.
Request parseRequest(std::string_view line);

}  // namespace control
