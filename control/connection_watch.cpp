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

// The tunnel is over: OpenVPN reported "EXITING" or its process has gone.
bool tunnelHasEnded() { return currentConnection && currentConnection->tunnelHasEnded(); }

// "CONNECTED" counts only for a tunnel nobody has asked to go down.
bool tunnelIsUp() {
    return currentConnection && currentConnection->isConnected() && !currentConnection->endRequested();
}

void endCurrentTunnel() {
    if (currentConnection) {
        currentConnection->disconnectAndWait(false, true);
    }
}

void sendFailureReply(const WatchRecord& record) {
    const std::string lastState =
        currentConnection ? currentConnection->state() : platform::textOrNull(std::nullopt);
    platform::logf("last state is={}", lastState);
    if (currentConnection) {
        platform::logf("connection failed: {}", currentConnection->failureReason());
    }
    platform::log("Going to send error response with error message");
    const bool sent = sendResponse(*record.writeStream, failureReply(lastState));
    platform::log(sent ? "Success sednding ERROR response  " : "Failed to send response");
    platform::log("Done to send error response with error message");
}

void sendSuccessReply(const WatchRecord& record) {
    const bool sent = sendResponse(*record.writeStream, okReply());
    platform::log(sent ? "Success sednding response OK " : "Failed to send response");
}

// The failure reply, the client closed, the timer stopped and the tunnel ended.
void answerWithFailure(platform::Timer& timer) {
    const auto& record = std::any_cast<const WatchRecord&>(timer.userInfo());
    sendFailureReply(record);
    closeClientConnection(clientOf(record));
    timer.invalidate();
    endCurrentTunnel();
}

bool watchIsPending() { return watchTimer && watchTimer->isValid(); }

// Whether there was a pending watch; its client is closed without a reply, so that it is
// never answered on a newer tunnel's behalf, and its timer stopped.
bool closeSupersededWatch() {
    if (!watchIsPending()) {
        return false;
    }
    const auto& record = std::any_cast<const WatchRecord&>(watchTimer->userInfo());
    platform::log("earlier watch ended by a newer CONNECT; its client is closed without a reply");
    closeClientConnection(clientOf(record));
    watchTimer->invalidate();
    return true;
}

}  // namespace

void endPendingWatch() {
    if (closeSupersededWatch()) {
        endCurrentTunnel();
    }
}

void answerPendingWatchWithFailure() {
    if (watchIsPending()) {
        answerWithFailure(*watchTimer);
    }
}

void startWatch(const ClientConnection& client) {
    closeSupersededWatch();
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

    if (triesLeft < 0 || tunnelHasEnded()) {
        answerWithFailure(timer);
        return;
    }
    if (tunnelIsUp()) {
        sendSuccessReply(record);
        closeClientConnection(clientOf(record));
        timer.invalidate();
    }
    platform::log("Going to quit check_connection");
}

}  // namespace control
