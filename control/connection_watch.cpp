// The watch of a CONNECT that waits for its answer.
#include "control/connection_watch.h"

#include "control/replies.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/timer.h"

namespace control {

ConnectionWatch::ConnectionWatch(const platform::Settings& settings)
    : settings_(settings), watchTriesLeft_(settings.watchTries) {}

ConnectionWatch::~ConnectionWatch() {
    if (watchTimer_) {
        watchTimer_->invalidate();
    }
}

bool ConnectionWatch::isPending() const {
    return watchTimer_ && watchTimer_->isValid();
}

// The tunnel is over: OpenVPN reported "EXITING" or its process has gone.
bool ConnectionWatch::tunnelHasEnded() const {
    return connection_ && connection_->tunnelHasEnded();
}

// "CONNECTED" counts only for a tunnel nobody has asked to go down.
bool ConnectionWatch::tunnelIsUp() const {
    return connection_ && connection_->isConnected() && !connection_->endRequested();
}

void ConnectionWatch::endTunnel() {
    if (connection_) {
        connection_->disconnectAndWait(false, true);
    }
}

void ConnectionWatch::sendFailureReply() {
    const std::string lastState = connection_ ? connection_->state() : platform::textOrNull(std::nullopt);
    platform::logf("last state is={}", lastState);
    if (connection_) {
        platform::logf("connection failed: {}", connection_->noteAttemptFailed());
    }
    platform::log("Going to send error response with error message");
    client_->reply(failureReply(lastState), [](bool sent) {
        platform::log(sent ? "Success sednding ERROR response  " : "Failed to send response");
        platform::log("Done to send error response with error message");
    });
}

void ConnectionWatch::sendSuccessReply() {
    client_->reply(okReply(), [](bool sent) { logResponseOutcome(sent, "Success sednding response OK "); });
}

// The client handed its reply (or closed) and the timer stopped: the watch is over.
void ConnectionWatch::finish() {
    client_.reset();
    watchTimer_->invalidate();
}

// The failure reply, the timer stopped and the tunnel ended.
void ConnectionWatch::answerWithFailure() {
    sendFailureReply();
    finish();
    endTunnel();
    connection_.reset();
}

// Whether there was a pending watch; its client is closed without a reply, so that it is
// never answered on a newer tunnel's behalf, and its timer stopped.
bool ConnectionWatch::closeSuperseded() {
    if (!isPending()) {
        return false;
    }
    platform::log("earlier watch ended by a newer CONNECT; its client is closed without a reply");
    client_->closeWithoutReply();
    finish();
    return true;
}

void ConnectionWatch::endPending() {
    if (closeSuperseded()) {
        endTunnel();
    }
    connection_.reset();
}

void ConnectionWatch::answerPendingWithFailure() {
    if (isPending()) {
        answerWithFailure();
    }
}

void ConnectionWatch::start(const ClientConnection& client,
                            std::shared_ptr<management::VPN_connection> connection) {
    closeSuperseded();
    watchTriesLeft_ = settings_.watchTries;
    client_ = client;
    connection_ = std::move(connection);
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
        connection_.reset();
    }
    platform::log("Going to quit check_connection");
}

}  // namespace control
