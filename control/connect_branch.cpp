// The CONNECT branch: the refusals, then the tunnel's owner takes the request on.
#include "control/connect_refusal.h"
#include "control/replies.h"
#include "control/request_fields.h"
#include "control/request_memory.h"
#include "control/service.h"
#include "platform/log.h"

namespace control {

namespace {

// What this client's user's earlier CONNECTs left. A client whose user is not known gets
// nothing remembered from anyone.
RequestFields rememberedFor(const ClientConnection& client, RequestMemory& memory) {
    if (!client.peerUserId()) {
        platform::log("the client's user is not known: its CONNECT uses no remembered field and leaves none");
        return {};
    }
    return memory.recall(*client.peerUserId());
}

// The values a launch for this request would use: its own fields, or where it lacks one,
// what the user's last CONNECT left.
RequestFields valuesForLaunch(const RequestFields& fields, const RequestFields& remembered) {
    return {fields.username ? fields.username : remembered.username,
            fields.password ? fields.password : remembered.password,
            fields.cmdline ? fields.cmdline : remembered.cmdline};
}

// The password as the rules read it; an absent one is never sent.
std::optional<std::string_view> revealed(const std::optional<platform::Secret>& password) {
    return password ? std::optional(password->reveal()) : std::nullopt;
}

// Why the request may not start a tunnel (the reply's error code), or none: the rules the
// client applies before sending, each refusal logged.
std::optional<ErrorCode> refusalOf(const RequestFields& values) {
    const auto refusal =
        refusalOfLaunch(values.username, revealed(values.password), values.cmdline.value_or(""));
    if (!refusal) {
        return std::nullopt;
    }
    using Reason = ConnectRefusal::Reason;
    switch (refusal->reason) {
        case Reason::commandLine:
            if (refusal->option.empty()) {
                platform::log("command line refused: it holds a control character");
            } else {
                platform::logf("command line refused: it names the option {}, which {}", refusal->option,
                               refusal->optionWhy);
            }
            return ErrorCode::cmdlineRejected;
        case Reason::credentials:
            platform::log(
                "credentials refused: they hold a control character or a character outside ISO Latin-1");
            return ErrorCode::credentialsRejected;
        case Reason::credentialTooLong:
        case Reason::notCarried:
        case Reason::tooLong:
            break;
    }
    platform::log("credentials refused: one is longer than a management parameter");
    return ErrorCode::credentialsRejected;
}

}  // namespace

void Service::handleConnectRequest(const ClientConnection& client, RequestFields requestFields) {
    RequestFields remembered = rememberedFor(client, memory_);
    if (const auto refusal = refusalOf(valuesForLaunch(requestFields, remembered))) {
        client.reply(errorReply(*refusal));
        return;
    }
    // From here on this request replaces an earlier one still waiting for its answer. What the
    // launch uses is kept for the user's next CONNECT.
    tunnel_.connect(client, std::move(requestFields), std::move(remembered),
                    [this, user = client.peerUserId()](const RequestFields& values) {
                        if (user) {
                            RequestFields kept = values;
                            memory_.keep(*user, kept);
                        }
                    });
}

}  // namespace control
