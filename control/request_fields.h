// A CONNECT's fields laid over what the same user's earlier CONNECTs left.
#pragma once

#include "control/request_parser.h"
#include "platform/log.h"

namespace control {

// Stores the fields the request carries (as parseRequest took them) in `kept`; a field the
// request lacks leaves what `kept` held. True when all three were found. Says which it found
// in the log (never the password).
bool parseRequestFields(RequestFields requestFields, RequestFields& kept,
                        platform::LogSink& log = platform::systemLog());

}  // namespace control
