// Fuzz target for the taking of a CONNECT request's fields.
#include "control/request_fields.h"
#include "property.h"

#include <optional>
#include <string>
#include <string_view>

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

void requireField(const std::optional<std::string>& field, std::string_view text, std::string_view startMarker) {
    fuzz::require(field == referenceField(text, startMarker), "a field agrees with the reference");
    if (field) {
        fuzz::require(field->find(kEndMarker) == std::string::npos, "a field never holds \"~~\"");
    }
}

}  // namespace

// The taking of a CONNECT request's fields: each agrees with a plain find-based reference, none
// ever holds the end marker "~~", and a later field is taken only after the earlier ones were
// found.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const control::RequestFields fields = control::takeRequestFields(text);
    requireField(fields.username, text, "~~~~logonname=");
    if (fields.username) {
        requireField(fields.password, text, "~~~~pass=");
    } else {
        fuzz::require(!fields.password, "no password is taken without a user name");
    }
    if (fields.password) {
        requireField(fields.cmdline, text, "~~~~comdline=");
    } else {
        fuzz::require(!fields.cmdline, "no command-line head is taken without a password");
    }
    return 0;
}
