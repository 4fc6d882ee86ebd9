// Fuzz target for the parsing of a framed control request.
#include <optional>
#include <string>
#include <string_view>

#include "control/request_parser.h"
#include "property.h"
#include "reference_utf8.h"

namespace {

constexpr std::string_view kEndMarker = "~~";

// The value between the first start marker and the first end marker after it.
std::optional<std::string> referenceField(std::string_view text, std::string_view startMarker) {
    const std::size_t marker = text.find(startMarker);
    if (marker == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = marker + startMarker.size();
    const std::size_t end = text.find(kEndMarker, start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(start, end - start));
}

void requireField(std::optional<std::string_view> field, std::string_view text,
                  std::string_view startMarker) {
    fuzz::require(field == referenceField(text, startMarker), "a field agrees with the reference");
    if (field) {
        fuzz::require(field->find(kEndMarker) == std::string_view::npos, "a field never holds \"~~\"");
    }
}

// Each field agrees with the reference, and a later field is taken only after the earlier
// ones were found.
void requireFields(const control::RequestFields& fields, std::string_view text) {
    requireField(fields.username, text, "~~~~logonname=");
    if (fields.username) {
        requireField(fields.password ? std::optional(fields.password->reveal()) : std::nullopt, text,
                     "~~~~pass=");
    } else {
        fuzz::require(!fields.password, "no password is taken without a user name");
    }
    if (fields.password) {
        requireField(fields.cmdline, text, "~~~~comdline=");
    } else {
        fuzz::require(!fields.cmdline, "no command-line head is taken without a password");
    }
}

void requireKind(const control::Request& request, std::string_view line) {
    using Kind = control::Request::Kind;
    if (!fuzz::referenceUtf8(line)) {
        fuzz::require(request == control::Request{Kind::unrecognised, {}},
                      "bytes that are not UTF-8 are unrecognised");
        return;
    }
    const Kind expected = line.starts_with("CONNECT")      ? Kind::connect
                          : line.starts_with("DISCONNECT") ? Kind::disconnect
                          : line.starts_with("STATUS")     ? Kind::status
                          : line.starts_with("DETAIL")     ? Kind::detail
                                                           : Kind::unrecognised;
    fuzz::require(
        request.kind == expected,
        "the kind is told by the first of CONNECT, DISCONNECT, STATUS and DETAIL that begins the text");
    if (expected == Kind::connect) {
        requireFields(request.fields, line);
    } else {
        fuzz::require(request.fields == control::RequestFields{}, "only CONNECT has fields");
    }
}

}  // namespace

// The parsing of a framed request: its kind is told by the start of the text, case-sensitively,
// and only for well-formed UTF-8; a CONNECT's fields agree with a plain find-based reference,
// none ever holds the end marker "~~", and a later field is taken only after the earlier ones.
// The fields are also taken from the bytes directly, UTF-8 or not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    requireFields(control::takeRequestFields(line), line);
    requireKind(control::parseRequest(line), line);
    return 0;
}
