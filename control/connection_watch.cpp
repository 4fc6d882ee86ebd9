// The watch of a CONNECT that waits for its answer.
#include "control/connection_watch.h"

#include "control/replies.h"
#include "control/send_response.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/timer.h"

namespace control {

ConnectionWatch::ConnectionWatch(const platform::Settings& settings,
                                 const std::shared_ptr<management::VPN_connection>& currentConnection)
    : settings_(settings), currentConnection_(currentConnection), watchTriesLeft_(settings.watchTries) {}

ConnectionWatch::~ConnectionWatch() {
    if (watchTimer_) {
        watchTimer_->invalidate();
    }
}

bool ConnectionWatch::isPending() const { return watchTimer_ && watchTimer_->isValid(); }

// The tunnel is over: OpenVPN reported "EXITING" or its process has gone.
bool ConnectionWatch::tunnelHasEnded() const {
    return currentConnection_ && currentConnection_->tunnelHasEnded();
}

// "CONNECTED" counts only for a tunnel nobody has asked to go down.
bool ConnectionWatch::tunnelIsUp() const {
    return currentConnection_ && currentConnection_->isConnected() && !currentConnection_->endRequested();
}

void ConnectionWatch::endCurrentTunnel() {
    if (currentConnection_) {
        currentConnection_->disconnectAndWait(false, true);
    }
}

void ConnectionWatch::sendFailureReply() {
    const std::string lastState =
        currentConnection_ ? currentConnection_->state() : platform::textOrNull(std::nullopt);
    platform::logf("last state is={}", lastState);
    if (currentConnection_) {
        platform::logf("connection failed: {}", currentConnection_->noteAttemptFailed());
    }
    platform::log("Going to send error response with error message");
    const bool sent =
        sendResponse(*client_->writeStream, failureReply(lastState), settings_.responseWriteTimeout);
    platform::log(sent ? "Success sednding ERROR response  " : "Failed to send response");
    platform::log("Done to send error response with error message");
}

void ConnectionWatch::sendSuccessReply() {
    const bool sent = sendResponse(*client_->writeStream, okReply(), settings_.responseWriteTimeout);
    platform::log(sent ? "Success sednding response OK " : "Failed to send response");
}

// The client closed and the timer stopped: the watch is over.
void ConnectionWatch::finish() {
    closeClientConnection(*client_);
    client_.reset();
    watchTimer_->invalidate();
}

// The failure reply, the client closed, the timer stopped and the tunnel ended.
void ConnectionWatch::answerWithFailure() {
    sendFailureReply();
    finish();
    endCurrentTunnel();
}

// Whether there was a pending watch; its client is closed without a reply, so that it is
// never answered on a newer tunnel's behalf, and its timer stopped.
bool ConnectionWatch::closeSuperseded() {
    if (!isPending()) {
        return false;
    }
    platform::log("earlier watch ended by a newer CONNECT; its client is closed without a reply");
    finish();
    return true;
}

void ConnectionWatch::endPending() {
    if (closeSuperseded()) {
        endCurrentTunnel();
    }
}

void ConnectionWatch::answerPendingWithFailure() {
    if (isPending()) {
        answerWithFailure();
    }
}

void ConnectionWatch::start(const ClientConnection& client) {
    closeSuperseded();
    watchTriesLeft_ = settings_.watchTries;
    client_ = client;
    watchTimer_ = platform::Timer::scheduleRepeating(settings_.watchInterval, {},
                                                     [this](platform::Timer&) { check_connection(); });
}

void ConnectionWatch::check_connection() {
    platform::logf(" trying for the {} th times to check if connected ", watchTriesLeft_);
    const std::int32_t triesLeft = watchTriesLeft_;
    watchTriesLeft_ = triesLeft - 1;

    if (triesLeft < 0 || tunnelHasEnded()) {
        answerWithFailure();
        return;
    }
    if (tunnelIsUp()) {
        sendSuccessReply();
        finish();
    }
    platform::log("Going to quit check_connection");
}

}  // namespace control
