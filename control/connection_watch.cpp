#include "control/connection_watch.h"

#include "control/process_globals.h"
#include "control/replies.h"
#include "control/send_response.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/timer.h"

namespace control {

namespace {

ClientConnection clientOf(const WatchRecord& record) {
    return {static_cast<int>(record.sock), record.readStream, record.writeStream};
}

// Ends a watch that a newer CONNECT replaces, so that its timer does not outlive it and its
// client is never answered on the newer tunnel's behalf.
void endSupersededWatch() {
    if (!watchTimer || !watchTimer->isValid()) {
        return;
    }
    const auto& record = std::any_cast<const WatchRecord&>(watchTimer->userInfo());
    platform::log("earlier watch ended by a newer CONNECT; its client is closed without a reply");
    closeClientConnection(clientOf(record));
    watchTimer->invalidate();
}

void sendFailureReply(const WatchRecord& record) {
    const std::string lastState =
        currentConnection ? currentConnection->state() : platform::textOrNull(std::nullopt);
    platform::logf("last state is={}", lastState);
    platform::log("Going to send error response with error message");
    const bool sent = sendResponse(*record.writeStream, failureReply(lastState));
    platform::log(sent ? "Success sednding ERROR response  " : "Failed to send response");
    platform::log("Done to send error response with error message");
}

void sendSuccessReply(const WatchRecord& record) {
    const bool sent = sendResponse(*record.writeStream, okReply());
    platform::log(sent ? "Success sednding response OK " : "Failed to send response");
}

}  // namespace

void startWatch(const ClientConnection& client) {
    endSupersededWatch();
    watchTriesLeft = platform::settings().watchTries;
    const WatchRecord record{client.descriptor, client.readStream, client.writeStream};
    watchTimer = platform::Timer::scheduleRepeating(platform::settings().watchInterval, record,
                                                    &MyObject::check_connection);
}

void MyObject::check_connection(platform::Timer& timer) {
    const auto& record = std::any_cast<const WatchRecord&>(timer.userInfo());
    platform::logf(" trying for the {} th times to check if connected ", watchTriesLeft);
    const std::int32_t triesLeft = watchTriesLeft;
    watchTriesLeft = triesLeft - 1;

    if (triesLeft < 0) {
        sendFailureReply(record);
        closeClientConnection(clientOf(record));
        timer.invalidate();
        return;
    }
    if (currentConnection && currentConnection->isConnected()) {
        sendSuccessReply(record);
        closeClientConnection(clientOf(record));
        timer.invalidate();
    }
    platform::log("Going to quit check_connection");
}

}  // namespace control
