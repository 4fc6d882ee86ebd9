// Fuzz target for the request's UTF-8 check.
#include <string>
#include <string_view>

#include "control/utf8.h"
#include "property.h"
#include "reference_utf8.h"

// The request's UTF-8 check: it accepts exactly what the reference decoder accepts, and gives
// accepted bytes back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = control::decodeUtf8(bytes);
    fuzz::require(text.has_value() == fuzz::referenceUtf8(bytes).has_value(),
                  "decodeUtf8 accepts exactly the well-formed UTF-8");
    if (text) {
        fuzz::require(*text == bytes, "accepted bytes come back unchanged");
    }
    return 0;
}
