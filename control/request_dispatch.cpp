// Accepting a client, gathering its request line and taking it on to its branch.
#include <memory>

#include "control/deputy_check.h"
#include "control/replies.h"
#include "control/request_framer.h"
#include "control/request_parser.h"
#include "control/service.h"
#include "platform/group_membership.h"
#include "platform/log.h"
#include "platform/socket_peer.h"

namespace control {

namespace {

// With an allowed group set, only root and that group's members may use the control port.
bool userMayUseControlPort(const ClientConnection& client, const platform::Settings& settings) {
    const auto& group = settings.allowedGroup;
    if (!group) {
        return true;
    }
    const std::optional<std::uint32_t> userId = client.peerUserId();
    if (!userId) {
        platform::log("client refused: its user is not known");
        return false;
    }
    if (*userId == 0 || platform::userBelongsToGroup(*userId, *group)) {
        return true;
    }
    platform::logf("client refused: user {} is not in the group {}", *userId, *group);
    return false;
}

}  // namespace

void Service::dispatch(const ClientConnection& client, Request request) {
    switch (request.kind) {
        case Request::Kind::connect:
            handleConnectRequest(client, std::move(request.fields));
            return;
        case Request::Kind::disconnect:
            handleDisconnectRequest(client);
            return;
        case Request::Kind::status:
            handleStatusRequest(client);
            return;
        case Request::Kind::detail:
            handleDetailRequest(client);
            return;
        case Request::Kind::unrecognised:
            handleUnrecognisedRequest(client);
            return;
    }
}

// Takes a framed request on to its branch; a request that could not be read closes the
// connection without a reply, and what went wrong is written within its user's budget.
void Service::onRequestRead(const ClientConnection& client, const RequestFramer& framer,
                            platform::ReadEnd end) {
    using Channel = UnreadRequestLog::Channel;
    const auto unread = [&](std::string_view line, Channel channel = Channel::log) {
        unreadRequestLog_.write(client.peerUserId(), line, channel);
        client.closeWithoutReply();
    };
    switch (end) {
        case platform::ReadEnd::stopped:
            if (const FrameResult framed = framer.result(); framed.kind == FrameResult::Kind::complete) {
                platform::logf("request read: {} bytes", framed.request.size());
                dispatch(client, parseRequest(framed.request));
                return;
            }
            unread(fmt::format("request refused: a zero byte, or {} bytes, before any line end",
                               framer.receivedCount()));
            return;
        case platform::ReadEnd::endOfStream:
            unread("request incomplete: the client closed its connection");
            return;
        case platform::ReadEnd::timedOut:
            unread("request incomplete: the client sent no complete line in time");
            return;
        case platform::ReadEnd::failed:
            unread("CFReadStreamRead() failed: -1", Channel::standardError);
            return;
    }
}

// The deputy check can refuse a client only while a tunnel runs or when the service runs as a
// user other than root; otherwise the client's far end is not even looked up.
bool Service::refusesAsDeputy(platform::ClientSocket& socket) {
    const std::vector<std::int32_t> tunnelProcessIds = tunnel_.tunnelProcessIds();
    // Asked at each client: the service's user is the one after any switch of user.
    if (tunnelProcessIds.empty() && platform::effectiveUserId() == 0) {
        return false;
    }
    return refuseDeputy(socket.peerSocket(), tunnelProcessIds);
}

void Service::acceptCallback(std::shared_ptr<platform::ClientSocket> socket) {
    const ClientConnection client(socket, settings_.responseWriteTimeout);
    if (refusesAsDeputy(*socket) || !userMayUseControlPort(client, settings_)) {
        client.closeWithoutReply();
        return;
    }
    auto framer = std::make_shared<RequestFramer>();
    // The socket keeps its handlers until reading ends, so they hold it weakly; it is alive
    // while they run.
    socket->readRequest(
        framer->room(), settings_.requestReadTimeout,
        [framer](std::string_view piece) {
            framer->add(piece);
            return framer->room();
        },
        [this, weakSocket = std::weak_ptr(socket), framer](platform::ReadEnd end) {
            onRequestRead(ClientConnection(weakSocket.lock(), settings_.responseWriteTimeout), *framer, end);
        });
}

void Service::handleUnrecognisedRequest(const ClientConnection& client) {
    platform::log("request invalid");
    client.reply(errorReply(ErrorCode::unknownCommand), [](bool) { platform::log("Quitting Accept Call"); });
}

}  // namespace control
