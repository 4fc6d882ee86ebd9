// Runs connect, disconnect and status: which requests each sends, and in what order.
#include "client/commands.h"

#include <variant>

#include "client/password_source.h"
#include "client/request_exchange.h"
#include "client/terminal_text.h"
#include "control/connect_refusal.h"
#include "control/request_lines.h"
#include "platform/interrupt_signals.h"
#include "platform/log.h"
#include "platform/secret.h"

namespace client {

namespace {

Exchange exchangeLine(const ClientOptions& options, RequestKind request, std::string_view line,
                      const ExchangeWait& wait) {
    return exchangeRequest(options, request, platform::Secret(line), wait);
}

// The CONNECT line, or why none is sent: the password read, refused by the rules the service
// applies, or the line. The password is overwritten when this returns; afterwards only the
// line holds it.
std::variant<platform::Secret, Outcome> connectLineOrOutcome(const ClientOptions& options) {
    const PasswordRead read = obtainPassword(options.passwordFile, *options.user);
    if (!read.password) {
        return Outcome{kUsage, read.problem};
    }
    const std::string_view password = read.password->reveal();
    if (const auto refusal = control::refusalOfConnect(*options.user, password, options.head)) {
        return outcomeOfRefusal(*refusal);
    }
    return control::connectRequestLine(*options.user, password, options.head);
}

// DETAIL asked to explain another request, with a shorter wait.
Exchange askDetail(const ClientOptions& options, platform::InterruptSignals* interrupts) {
    return exchangeLine(options, RequestKind::detail, control::detailRequestLine(),
                        {std::min(options.timeout, options.detailWait), interrupts});
}

// What DETAIL told, or none when the service could not say (an older service, no reply).
std::optional<control::DetailReport> detailOf(const Exchange& detail) {
    return detail.end == Exchange::End::reply ? detail.reply->detail : std::nullopt;
}

bool holderRefused(const Exchange& exchange) {
    return exchange.end == Exchange::End::notTheService || exchange.end == Exchange::End::holderUnknown;
}

// The outcome of an exchange; a failure reply is explained by DETAIL, asked afterwards.
Outcome toldOf(const ClientOptions& options, RequestKind request, const Exchange& exchange,
               const std::optional<control::DetailReport>& before,
               platform::InterruptSignals* interrupts = nullptr) {
    if (request == RequestKind::connect && exchange.end == Exchange::End::closedWithoutReply) {
        // Whether the service is still there tells a newer connect from a service that went away.
        return outcomeOfConnectClosed(askDetail(options, interrupts).end != Exchange::End::unreachable);
    }
    if (exchange.end != Exchange::End::reply) {
        return outcomeOfUnanswered(request, exchange, options);
    }
    if (explainedByDetail(*exchange.reply)) {
        return outcomeOfReply(request, *exchange.reply, detailOf(askDetail(options, interrupts)));
    }
    return outcomeOfReply(request, *exchange.reply, before);
}

}  // namespace

Outcome runConnect(const ClientOptions& options) {
    auto line = connectLineOrOutcome(options);
    if (const auto* notSent = std::get_if<Outcome>(&line)) {
        return *notSent;
    }
    platform::InterruptSignals interrupts;
    const Exchange connect =
        exchangeRequest(options, RequestKind::connect, std::get<platform::Secret>(std::move(line)),
                        {options.timeout, &interrupts, true});
    if (connect.end != Exchange::End::interrupted && connect.end != Exchange::End::timedOut) {
        return toldOf(options, RequestKind::connect, connect, std::nullopt, &interrupts);
    }
    std::optional<Exchange> disconnect;
    if (!connect.closedByService) {
        // Said before the wait for the DISCONNECT's reply, which may take the service a while.
        platform::writeStandardError("quillwort: " + cancellingSentence(connect, options) + "\n");
        disconnect = exchangeLine(options, RequestKind::disconnect, control::disconnectRequestLine(),
                                  {options.cancelReplyWait, &interrupts});
    }
    return outcomeOfCancelledConnect(connect, disconnect, options);
}

Outcome runDisconnect(const ClientOptions& options) {
    const Exchange before = askDetail(options, nullptr);
    if (holderRefused(before)) {
        return outcomeOfUnanswered(RequestKind::detail, before, options);
    }
    const Exchange disconnect = exchangeLine(
        options, RequestKind::disconnect, control::disconnectRequestLine(), {options.timeout, nullptr, true});
    return toldOf(options, RequestKind::disconnect, disconnect, detailOf(before));
}

Outcome runStatus(const ClientOptions& options) {
    if (options.statusForm == StatusForm::sentence) {
        const Exchange status = exchangeLine(options, RequestKind::status, control::statusRequestLine(),
                                             {options.timeout, nullptr, true});
        return toldOf(options, RequestKind::status, status, std::nullopt);
    }
    const Exchange detail = exchangeLine(options, RequestKind::detail, control::detailRequestLine(),
                                         {options.timeout, nullptr, true});
    if (detail.end != Exchange::End::reply || !detail.reply->detail) {
        return toldOf(options, RequestKind::detail, detail, std::nullopt);
    }
    const control::DetailReport& report = *detail.reply->detail;
    return {kDone, options.statusForm == StatusForm::json ? printableJson(control::detailJson(report))
                                                          : detailLines(report)};
}

}  // namespace client
