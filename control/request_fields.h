// A CONNECT's fields laid over what the same user's earlier CONNECTs left.
#pragma once

#include "control/request_parser.h"

#include <string_view>

namespace control {

// Stores the fields the request carries in `kept`; a field the request lacks leaves what
// `kept` held. True when all three were found.
bool parseRequestFields(std::string_view requestText, RequestFields& kept);

}  // namespace control
