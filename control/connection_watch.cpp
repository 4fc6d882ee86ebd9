// The watch of a CONNECT that waits for its answer.
#include "control/connection_watch.h"

#include "control/replies.h"
#include "management/vpn_connection.h"
#include "platform/log.h"
#include "platform/timer.h"

namespace control {

// Hands every event of the watched connection to the watch, while the watch is there.
class ConnectionWatch::Follower : public management::ConnectionObserver {
public:
    explicit Follower(ConnectionWatch& watch) : watch_(&watch) {}
    void forget() { watch_ = nullptr; }

    void stateReported(management::StateWord /*state*/, std::string_view /*reason*/) override { look(); }
    void connectionLost() override { look(); }
    void processExited() override { look(); }

private:
    void look() {
        if (watch_ && watch_->isPending()) {
            watch_->check_connection();
        }
    }

    ConnectionWatch* watch_;
};

ConnectionWatch::ConnectionWatch(const platform::Settings& settings) : settings_(settings) {}

ConnectionWatch::~ConnectionWatch() {
    if (timeLimit_) {
        timeLimit_->invalidate();
    }
    if (follower_) {
        follower_->forget();
    }
}

bool ConnectionWatch::isPending() const {
    return client_.has_value();
}

// The tunnel is over: OpenVPN reported "EXITING", or its process has gone and what it said
// last has been read.
bool ConnectionWatch::tunnelHasEnded() const {
    return connection_ && (connection_->isDisconnected() || connection_->processEndTold() ||
                           (!connection_->tunnelProcess() && connection_->tunnelHasEnded()));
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
    // A program that ended before OpenVPN's management connection was made never ran as
    // a tunnel.
    if (connection_ && connection_->processEndTold() && !connection_->managementConnectionMade()) {
        platform::log("vpn service not running");
        client_->reply(errorReply(ErrorCode::instanceNotRunning),
                       [](bool sent) { logResponseOutcome(sent, "Success sednding ERROR response  "); });
        return;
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
    if (const auto timeLimit = std::exchange(timeLimit_, nullptr)) {
        timeLimit->invalidate();
    }
    if (const auto follower = std::exchange(follower_, nullptr)) {
        follower->forget();
    }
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
    client_ = client;
    connection_ = std::move(connection);
    follower_ = std::make_shared<Follower>(*this);
    if (connection_) {
        connection_->addObserver(follower_);
    }
    timeLimit_ = platform::Timer::scheduleOnce(settings_.connectTimeLimit, {}, [this](platform::Timer&) {
        platform::log("the tunnel neither came up nor failed in time");
        answerWithFailure();
    });
    // What happened before the watch began (a program that could not be started, say).
    check_connection();
}

void ConnectionWatch::check_connection() {
    if (!isPending()) {
        return;
    }
    if (tunnelHasEnded()) {
        answerWithFailure();
        return;
    }
    if (tunnelIsUp()) {
        sendSuccessReply();
        finish();
        connection_.reset();
    }
}

}  // namespace control
