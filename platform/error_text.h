// The system's text for an error number, for log lines.
#pragma once

#include <string>

namespace platform {

// The system's text for an error number (as errno gives it), e.g. "No such process".
std::string errorText(int error);

}  // namespace platform
