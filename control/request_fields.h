#pragma once

#include "control/request_parser.h"

#include <string_view>

namespace control {

// Stores the fields the request carries in requestUsername, requestPassword and
// requestCmdline; a field the request lacks leaves its variable as it was.
// True when all three were found.
bool parseRequestFields(std::string_view requestText);

}  // namespace control
