// Takes a CONNECT's fields over the ones its user left before, logging all but the password.
#include "control/request_fields.h"

#include "platform/log.h"

namespace control {

bool parseRequestFields(RequestFields fields, RequestFields& kept, platform::LogSink& log) {
    if (!fields.username) {
        return false;
    }
    kept.username = std::move(fields.username);
    platform::logf(log, "We have username=[{}]", *kept.username);
    if (!fields.password) {
        return false;
    }
    kept.password = std::move(fields.password);
    log.write("We have the password field");
    if (!fields.cmdline) {
        return false;
    }
    kept.cmdline = std::move(fields.cmdline);
    platform::logf(log, "We have cmdline=[{}]", *kept.cmdline);
    return true;
}

}  // namespace control
