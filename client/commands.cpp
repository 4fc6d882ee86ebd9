// Runs connect, disconnect and status: which requests each sends, and in what order.
#include "client/commands.h"

#include "client/password_source.h"
#include "client/request_exchange.h"
#include "client/terminal_text.h"
#include "control/request_lines.h"
#include "platform/interrupt_signals.h"
#include "platform/secret_wipe.h"

namespace client {

namespace {

Exchange exchangeLine(const ClientOptions& options, RequestKind request, std::string line,
                      const ExchangeWait& wait) {
    return exchangeRequest(options, request, line, wait);
}

// What DETAIL tells now, or none when the service cannot say (an older service, no reply).
std::optional<control::DetailReport> askDetail(const ClientOptions& options,
                                               platform::InterruptSignals* interrupts) {
    Exchange detail = exchangeLine(options, RequestKind::detail, control::detailRequestLine(),
                                   {std::min(options.timeout, options.detailWait), interrupts});
    if (detail.end == Exchange::End::reply) {
        return std::move(detail.reply->detail);
    }
    return std::nullopt;
}

// The outcome of an exchange; a failure reply is explained by DETAIL, asked afterwards.
Outcome toldOf(const ClientOptions& options, RequestKind request, const Exchange& exchange,
               const std::optional<control::DetailReport>& before,
               platform::InterruptSignals* interrupts = nullptr) {
    if (exchange.end != Exchange::End::reply) {
        return outcomeOfUnanswered(request, exchange, options);
    }
    if (explainedByDetail(*exchange.reply)) {
        return outcomeOfReply(request, *exchange.reply, askDetail(options, interrupts));
    }
    return outcomeOfReply(request, *exchange.reply, before);
}

}  // namespace

Outcome runConnect(const ClientOptions& options) {
    PasswordRead read = obtainPassword(options.passwordFile, *options.user);
    if (!read.password) {
        return {kUsage, read.problem};
    }
    std::string& password = *read.password;
    const auto refusal = control::refusalOfConnect(*options.user, password, options.head);
    std::string line =
        refusal ? std::string() : control::connectRequestLine(*options.user, password, options.head);
    platform::wipeSecret(password);
    if (refusal) {
        return outcomeOfRefusal(*refusal);
    }
    platform::InterruptSignals interrupts;
    const Exchange connect =
        exchangeRequest(options, RequestKind::connect, line, {options.timeout, &interrupts, true});
    if (connect.end != Exchange::End::interrupted && connect.end != Exchange::End::timedOut) {
        return toldOf(options, RequestKind::connect, connect, std::nullopt, &interrupts);
    }
    std::optional<Exchange> disconnect;
    if (!connect.closedByService) {
        disconnect = exchangeLine(options, RequestKind::disconnect, control::disconnectRequestLine(),
                                  {options.cancelReplyWait, &interrupts});
    }
    return outcomeOfCancelledConnect(connect, disconnect, options);
}

Outcome runDisconnect(const ClientOptions& options) {
    const auto before = askDetail(options, nullptr);
    const Exchange disconnect = exchangeLine(
        options, RequestKind::disconnect, control::disconnectRequestLine(), {options.timeout, nullptr, true});
    return toldOf(options, RequestKind::disconnect, disconnect, before);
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
