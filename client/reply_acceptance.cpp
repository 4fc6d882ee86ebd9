// Checks a reply line against the replies the protocol gives to the request sent.
#include "client/reply_acceptance.h"

#include "management/state_words.h"

namespace client {

namespace {

constexpr std::string_view kOkLine = "OK";
// The comma is part of the prefix, so a line such as "OKAY" matches neither constant and goes on
// to control::parseReply.
constexpr std::string_view kOkWithWord = "OK,";

bool isStateWord(std::string_view word) {
    return management::stateWordNamed(word).has_value();
}

// Judges what parseReply made of a line that is not an OK line. An error passes with whichever
// code was parsed, but the detail of a failed tunnel must be empty or a known state word, so that
// no free text from the port is taken as a state.
bool acceptedForConnect(const control::Reply& reply) {
    switch (reply.kind) {
        case control::Reply::Kind::ok:
            return false;  // only the bare "OK", checked before
        case control::Reply::Kind::error:
            return true;
        case control::Reply::Kind::tunnelFailed:
            return reply.detail.empty() || isStateWord(reply.detail);
        case control::Reply::Kind::unrecognised:
            break;
    }
    return false;
}

// Takes only text that is "OK" or starts with "OK,". For "OK,NONE" the word is what follows the
// third character, "NONE"; for a bare "OK" it is empty, and withWord keeps STATUS and DETAIL from
// accepting that.
std::optional<ServiceReply> acceptedOk(RequestKind request, std::string_view text) {
    const bool bare = text == kOkLine;
    const bool withWord = text.starts_with(kOkWithWord);
    const std::string_view word = withWord ? text.substr(kOkWithWord.size()) : std::string_view{};
    switch (request) {
        case RequestKind::connect:
        case RequestKind::disconnect:
            if (bare) {
                return ServiceReply{{control::Reply::Kind::ok, {}, {}}, std::nullopt};
            }
            return std::nullopt;
        case RequestKind::status:
            if (withWord &&
                (isStateWord(word) || word == control::kNoConnectionWord || word == kFoundTunnelWord)) {
                return ServiceReply{{control::Reply::Kind::ok, {}, std::string(word)}, std::nullopt};
            }
            return std::nullopt;
        case RequestKind::detail:
            break;
    }
    // Only DETAIL gets here, since the other requests return inside the switch. Text that does not
    // parse as a report refuses the whole reply.
    if (auto report = withWord ? control::parseDetailJson(word) : std::nullopt) {
        return ServiceReply{{control::Reply::Kind::ok, {}, {}}, std::move(report)};
    }
    return std::nullopt;
}

}  // namespace

// The newline test comes first because it also turns away an empty line, for which size() - 1
// would wrap around. One newline is then cut off and no other line break may remain: "OK\r\n"
// leaves "OK\r" and is refused.
std::optional<ServiceReply> acceptReply(RequestKind request, std::string_view line) {
    if (!line.ends_with('\n')) {
        return std::nullopt;
    }
    const std::string_view text = line.substr(0, line.size() - 1);
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    if (text == kOkLine || text.starts_with(kOkWithWord)) {
        return acceptedOk(request, text);
    }
    const control::Reply reply = control::parseReply(text);
    // Tested before the request is looked at, as this error can answer any of them; other errors
    // are left to the CONNECT check below.
    if (reply.kind == control::Reply::Kind::error && reply.error == control::ErrorCode::unknownCommand) {
        return ServiceReply{reply, std::nullopt};
    }
    if (request == RequestKind::connect && acceptedForConnect(reply)) {
        return ServiceReply{reply, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace client
