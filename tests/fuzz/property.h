// The check the fuzz targets state their properties with.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A violated property aborts, which libFuzzer reports as a finding, keeping the input.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}

}  // namespace fuzz
