// Fuzz target for the request's UTF-8 check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/utf8.h"
#include "property.h"
#include "reference_utf8.h"

// The request's UTF-8 check: it accepts exactly what the reference decoder accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::require(control::isWellFormedUtf8(bytes) == fuzz::referenceUtf8(bytes).has_value(),
                  "isWellFormedUtf8 accepts exactly the well-formed UTF-8");
    return 0;
}
