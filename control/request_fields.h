// A CONNECT's fields laid over what the same user's earlier CONNECTs left.
#pragma once

#include "control/request_parser.h"

namespace control {

// Stores the fields the request carries (as parseRequest took them) in `kept`; a field the
// request lacks leaves what `kept` held. True when all three were found.
bool parseRequestFields(RequestFields requestFields, RequestFields& kept);

}  // namespace control
