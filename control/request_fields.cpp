#include "control/request_fields.h"

#include "control/process_globals.h"
#include "platform/log.h"

namespace control {

bool parseRequestFields(std::string_view requestText) {
    RequestFields fields = takeRequestFields(requestText);
    if (!fields.username) {
        return false;
    }
    requestUsername = std::move(fields.username);
    platform::logf("We have username=[{}]", *requestUsername);
    if (!fields.password) {
        return false;
    }
    requestPassword = std::move(fields.password);
    platform::log("We have the password field");
    if (!fields.cmdline) {
        return false;
    }
    requestCmdline = std::move(fields.cmdline);
    platform::logf("We have cmdline=[{}]", *requestCmdline);
    return true;
}

}  // namespace control
