// What the environment tells a benchmark run: sizes and programs chosen by the one running it.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

// The variable's value, or the fallback when it is unset or empty.
inline std::string fromEnvironment(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace bench
