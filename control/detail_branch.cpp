// The DETAIL request: what the service knows about its tunnel, as one line of JSON, changing nothing.
#include "control/detail_report.h"
#include "control/replies.h"
#include "control/service.h"
#include "platform/log.h"

namespace control {

void Service::handleDetailRequest(const ClientConnection& client) {
    const DetailReport report = tunnel_.detail(client.peerUserId());
    platform::logf("request detail: {}", report.state);
    client.reply(detailReply(detailJson(report)), [](bool sent) {
        logResponseOutcome(sent, "Success sending detail response");
        platform::log("Quitting Accept Call");
    });
}

}  // namespace control
