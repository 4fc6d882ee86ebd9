// The client's sentence and exit status for every reply and every failure to get one.
#include "client/outcome.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "client/terminal_text.h"
#include "control/request_framer.h"
#include "management/credential_text.h"
#include "platform/error_text.h"
#include "platform/interrupt_signals.h"
#include "platform/service_manager.h"
#include "platform/settings.h"
#include "platform/user_names.h"

namespace client {

namespace {

// The state words that have a sentence of their own. They are compared exactly, case included; a
// state that matches none of them is quoted to the user as it came.
constexpr std::string_view kNoTunnelWord = "NONE";
constexpr std::string_view kEndedWord = "EXITING";
constexpr std::string_view kUpWord = "CONNECTED";
constexpr std::string_view kReconnectingWord = "RECONNECTING";

// For failures about which the service's log may tell more. Outcomes that have nothing to look up
// there, such as a success or a request that was not sent, are built directly without this
// pointer.
Outcome failure(int exitStatus, const std::string& sentence) {
    return {exitStatus, fmt::format("{} {}", sentence, whereToReadMore())};
}

// Empty without a report. outcomeOfError puts the result into a sentence only where it has a
// report, so the empty text does not show.
std::string installationDirectoryOf(const std::optional<control::DetailReport>& detail) {
    return detail ? printable(detail->installDirectory) : std::string();
}

// The two parts are joined before printable is applied, so the whole path is fit for the terminal:
// "/opt/vpn" and "openvpn" give "/opt/vpn/openvpn".
std::string programOf(const control::DetailReport& detail) {
    return printable(detail.installDirectory + "/" + detail.programName);
}

// The service's words for why the last attempt failed, as a sentence of their own.
std::string reasonOf(const std::optional<control::DetailReport>& detail) {
    // The result is appended straight to a finished sentence, which is why it brings its own
    // leading space and is empty when there is no reason. A reason of "no route" gives " The
    // service says: no route."
    if (!detail || !detail->failureReason || detail->failureReason->empty()) {
        return {};
    }
    return fmt::format(" The service says: {}.", printable(*detail->failureReason));
}

// The same OK means something different for each request, and so does the report. For disconnect
// it was taken before the request was sent and tells what there was to end; for status it was
// asked afterwards and adds to the state word in the reply.
Outcome outcomeOfOk(RequestKind request, const ServiceReply& reply,
                    const std::optional<control::DetailReport>& detail) {
    switch (request) {
        case RequestKind::connect:
            return {kDone, "The tunnel is up."};
        case RequestKind::disconnect:
            // Without an earlier report nobody can say whether a tunnel existed, so the sentence
            // leaves it open.
            if (!detail) {
                return {kDone, "The service has told OpenVPN to end the tunnel, if there was one."};
            }
            // An EXITING state counts as no tunnel only when no process id is reported with it.
            // With one, the process is still there, and the last sentence of this case is used.
            if (detail->state == kNoTunnelWord || (detail->state == kEndedWord && !detail->pid)) {
                return {kDone, "There was no tunnel to end."};
            }
            if (detail->state == kFoundTunnelWord) {
                return {kDone, "The service has ended the tunnel left from its earlier run."};
            }
            return {kDone,
                    fmt::format("The service has told OpenVPN to end the tunnel (its last state was {}).",
                                printable(detail->state))};
        // Both go on to the state words below, which are read from the reply itself and not from
        // the report, so a sentence can be formed even when DETAIL was not answered.
        case RequestKind::status:
        case RequestKind::detail:
            break;
    }
    const std::string& word = reply.reply.detail;
    if (word == kNoTunnelWord) {
        return {kDone, "No tunnel has been started since the service started."};
    }
    if (word == kFoundTunnelWord) {
        return {kDone, "A tunnel from an earlier run of the service is running; its state is not known."};
    }
    // The count is used only when the report has one above zero. With 3 the sentence says 3
    // time(s); a missing count, a zero or a missing report leads to the plain sentence below.
    if (word == kUpWord && detail && detail->reconnects.value_or(0) > 0) {
        return {kDone, fmt::format("The tunnel is up; it has come up again {} time(s) since it first did.",
                                   *detail->reconnects)};
    }
    if (word == kUpWord) {
        return {kDone, "The tunnel is up."};
    }
    if (word == kReconnectingWord) {
        return {kDone, "The tunnel is down and OpenVPN is bringing it up again." + reasonOf(detail)};
    }
    // Needs a failure reason to be present. An EXITING state without one is told by the general
    // sentence at the end, "The tunnel's last state is EXITING."
    if (word == kEndedWord && detail && detail->failureReason) {
        return {kDone, "The tunnel has ended." + reasonOf(detail)};
    }
    return {kDone, fmt::format("The tunnel's last state is {}.", word)};
}

Outcome outcomeOfError(control::ErrorCode code, const std::optional<control::DetailReport>& detail) {
    using control::ErrorCode;
    const std::string directory = installationDirectoryOf(detail);
    const bool installationCode = code == ErrorCode::directoryNotExist || code == ErrorCode::programNotExist;
    // Comes before the switch so that the service's own reason replaces the fixed sentences for
    // these two codes. Those are used only when the report is missing or gives no reason.
    if (installationCode && detail && detail->failureReason && !detail->failureReason->empty()) {
        // The service's own words name the cause: missing, refused to whom, or closed to its user.
        return failure(kInstallation, fmt::format("The service cannot use its installation: {}.",
                                                  printable(*detail->failureReason)));
    }
    switch (code) {
        case ErrorCode::cmdlineRejected:
            return failure(kRefused,
                           "The service refused the command-line head: it holds a control character or names "
                           "an option the service does not pass on.");
        case ErrorCode::credentialsRejected:
            return failure(kRefused,
                           "The service refused the user name or password (a control character, a character "
                           "OpenVPN cannot take, or more than it accepts).");
        case ErrorCode::directoryNotExist:
            // The directory is named only when a report gave it; the other wording avoids printing
            // an empty path. The missing program below is handled in the same way.
            return failure(
                kInstallation,
                detail ? fmt::format("The service's installation directory {} is missing or not a directory.",
                                     directory)
                       : "The service's installation directory is missing or not a directory.");
        case ErrorCode::programNotExist:
            return failure(
                kInstallation,
                detail ? fmt::format("There is no OpenVPN program in the service's installation directory: "
                                     "{} is missing.",
                                     programOf(*detail))
                       : "There is no OpenVPN program in the service's installation directory.");
        case ErrorCode::oldInstanceRunning:
            return failure(
                kOpenvpnProcess,
                "An OpenVPN process from before would not end, so no tunnel was started." + reasonOf(detail));
        // The inner choice is in parentheses because the reason is added to either wording. The
        // configuration's name comes from the client's built-in settings, not from the report,
        // while the directory and the program come from the report.
        case ErrorCode::instanceNotRunning:
            return failure(
                kOpenvpnProcess,
                (detail ? fmt::format("OpenVPN ({}) was started but did not keep running; check {}/{}.",
                                      programOf(*detail), directory, platform::Settings().configurationName)
                        : fmt::format(
                              "OpenVPN was started but did not keep running; check the {} in the service's "
                              "installation directory.",
                              platform::Settings().configurationName)) +
                    reasonOf(detail));
        // Leaves the switch for the sentence below, which is also where a code without a case of
        // its own would end.
        case ErrorCode::unknownCommand:
            break;
    }
    return failure(kNotUnderstood, "The service does not know this request (is it an older version?).");
}

// The g format drops zeros that say nothing: 60000 ms becomes "60 s" and 1500 ms becomes "1.5 s".
std::string secondsText(std::chrono::milliseconds duration) {
    return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000);
}

// Expects an exchange that ended as notTheService or holderUnknown. The holder's user id is read
// only for the first, since in the second it could not be found out.
std::string holderSentence(const Exchange& exchange, const ClientOptions& options) {
    if (exchange.end == Exchange::End::holderUnknown) {
        return fmt::format("Nothing sent: which user holds 127.0.0.1 port {} could not be found out.",
                           options.port);
    }
    // The remark in brackets is added when the service user's name has no user id on this machine,
    // which points to a mistyped --service-user instead of a foreign program on the port.
    return fmt::format(
        "Nothing sent: 127.0.0.1 port {} is held by user id {}, which is neither root nor the service "
        "user {}{}.",
        options.port, exchange.holder, printable(options.serviceUser),
        platform::userIdNamed(options.serviceUser) ? "" : " (no such user here)");
}

// Why the DISCONNECT after a cancelled connect did not end as asked, or what it did.
std::string disconnectSentence(const Exchange& disconnect, const ClientOptions& options) {
    // The sentences differ in what the user must still expect: whether DISCONNECT went out at all,
    // and whether it was answered. They follow the cause of the cancellation in
    // outcomeOfCancelledConnect.
    switch (disconnect.end) {
        case Exchange::End::reply:
            if (disconnect.reply->reply.kind == control::Reply::Kind::ok) {
                return "DISCONNECT sent, so that the attempt does not come up later; the service answered "
                       "OK.";
            }
            return "DISCONNECT sent, so that the attempt does not come up later; the service does not know "
                   "it.";
        // In these three cases the request went out but no answer was seen, so the sentence claims
        // no more than that it was sent.
        case Exchange::End::timedOut:
        case Exchange::End::interrupted:
        case Exchange::End::closedWithoutReply:
            return "DISCONNECT sent, so that the attempt does not come up later; the service has not "
                   "answered it yet.";
        // The holder of the port is checked for each request anew, so the DISCONNECT can be held
        // back even though the CONNECT before it was sent.
        case Exchange::End::notTheService:
        case Exchange::End::holderUnknown:
            return "DISCONNECT not sent. " + holderSentence(disconnect, options);
        case Exchange::End::unreachable:
            return fmt::format("DISCONNECT could not be sent ({}): the attempt may still come up.",
                               platform::errorText(disconnect.error));
        case Exchange::End::notUnderstood:
        case Exchange::End::failed:
            break;
    }
    return "DISCONNECT sent, so that the attempt does not come up later; its reply is not understood.";
}

// The first and the last second of the years 1 to 9999, as seconds since the epoch.
constexpr std::int64_t kFirstShownSecond = -62135596800;
constexpr std::int64_t kLastShownSecond = 253402300799;

// A time the service reported, as a UTC date and time with the seconds themselves. Whole-second
// arithmetic alone: whatever 64-bit value the service sent, nothing overflows. A value outside
// the years 1 to 9999 is shown as it came.
std::string sinceText(std::int64_t secondsSinceEpoch) {
    // Both limits are themselves shown as dates. One second past the last, 253402300800, would
    // fall in the year 10000 and is printed as a bare number with a remark.
    if (secondsSinceEpoch < kFirstShownSecond || secondsSinceEpoch > kLastShownSecond) {
        return fmt::format("{} (not a date from the year 1 to 9999)", secondsSinceEpoch);
    }
    const std::chrono::sys_seconds since{std::chrono::seconds(secondsSinceEpoch)};
    // floor rounds towards the past, which matters before 1970: -1 gives the day 1969-12-31 and
    // leaves 23:59:59 as the time. Plain truncation would give 1970-01-01 and a negative
    // remainder.
    const auto day = std::chrono::floor<std::chrono::days>(since);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{since - day};
    // The raw seconds stay in brackets beside the date: 0 is shown as "1970-01-01 00:00:00 UTC
    // (0)".
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC ({})", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       secondsSinceEpoch);
}

}  // namespace

// Where the service's messages are found depends on how the machine was booted, so this is asked
// when the sentence is made. The result has no full stop and belongs at the end of a sentence.
std::string whereToReadMore() {
    return platform::bootedWithSystemd() ? "More in: journalctl -u quillwortd"
                                         : "More in: the system log (quillwortd)";
}

bool explainedByDetail(const ServiceReply& reply) {
    // A STATUS that tells a tunnel up, coming up again or ended is told in a sentence with
    // what DETAIL adds.
    const std::string& word = reply.reply.detail;
    // NONE and a tunnel found from an earlier run are left out, because their sentences in
    // outcomeOfOk use nothing from a report.
    const bool followedState = word == kUpWord || word == kReconnectingWord || word == kEndedWord;
    // A yes costs a further request, so it is given only where the report can change the sentence.
    // A reply of unknownCommand is excluded: its sentence ignores the report, and a service that
    // knows too little for the first request may not know DETAIL either.
    return reply.reply.kind == control::Reply::Kind::tunnelFailed ||
           (reply.reply.kind == control::Reply::Kind::ok && followedState) ||
           (reply.reply.kind == control::Reply::Kind::error &&
            reply.reply.error != control::ErrorCode::unknownCommand);
}

// The report may be none for each kind of reply; the sentences then become less specific, but the
// exit status stays the same.
Outcome outcomeOfReply(RequestKind request, const ServiceReply& reply,
                       const std::optional<control::DetailReport>& detail) {
    using Kind = control::Reply::Kind;
    switch (reply.reply.kind) {
        case Kind::ok:
            return outcomeOfOk(request, reply, detail);
        case Kind::error:
            return outcomeOfError(reply.reply.error, detail);
        case Kind::tunnelFailed:
            // An empty state has its own wording, so that the sentence does not end in "last state
            // was ."
            return failure(kTunnelFailed,
                           (reply.reply.detail.empty()
                                ? std::string("The tunnel did not come up; OpenVPN reported no state.")
                                : fmt::format("The tunnel did not come up; OpenVPN's last state was {}.",
                                              reply.reply.detail)) +
                               reasonOf(detail));
        case Kind::unrecognised:
            break;
    }
    return failure(kNotUnderstood, "The service's reply is not understood.");
}

Outcome outcomeOfUnanswered(RequestKind request, const Exchange& exchange, const ClientOptions& options) {
    switch (exchange.end) {
        case Exchange::End::notUnderstood: {
            // Only one newline, the reply's line end, is removed, so that it does not show at the
            // end of the sentence. Everything else received goes through printable, since bytes
            // that are not understood may hold control characters.
            std::string_view received = exchange.received;
            if (received.ends_with('\n')) {
                received.remove_suffix(1);
            }
            return failure(kNotUnderstood,
                           fmt::format("The service's reply is not understood: {}", printable(received)));
        }
        case Exchange::End::notTheService:
        case Exchange::End::holderUnknown:
            return failure(kNotTheService, holderSentence(exchange, options));
        case Exchange::End::unreachable:
            return failure(kUnreachable,
                           fmt::format("Nothing answers on 127.0.0.1 port {} ({}); is quillwortd running?",
                                       options.port, platform::errorText(exchange.error)));
        // For connect this assumes that the service still answers. toldOf finds that out with a
        // DETAIL request and calls outcomeOfConnectClosed itself, so its connects do not come
        // through here.
        case Exchange::End::closedWithoutReply:
            return request == RequestKind::connect
                       ? outcomeOfConnectClosed(true)
                       : failure(kNoReply, "The service closed the connection without a reply.");
        case Exchange::End::timedOut:
            return failure(kNoReply,
                           fmt::format("No reply within {}; the service may still be working on the request.",
                                       secondsText(options.timeout)));
        // The exit status follows the shell's custom of a base plus the signal's number: SIGINT,
        // number 2, gives 130. The sentence has no pointer to the log, since the interruption came
        // from the client's side.
        case Exchange::End::interrupted:
            return {kSignalBase + exchange.signal,
                    fmt::format("Interrupted by {} before the service replied.",
                                platform::signalName(exchange.signal))};
        // An exchange that did get a reply belongs to outcomeOfReply. If one is passed here all
        // the same, it is told as a failed connection.
        case Exchange::End::failed:
        case Exchange::End::reply:
            break;
    }
    return failure(kNoReply, fmt::format("The connection to the service failed before its reply: {}.",
                                         platform::errorText(exchange.error)));
}

// The argument is true unless a DETAIL sent after the closure found the port unreachable. Both
// cases have the same exit status; only the likely cause in the sentence differs.
Outcome outcomeOfConnectClosed(bool serviceStillAnswers) {
    return failure(
        kNoReply, serviceStillAnswers
                      ? "The service closed the connection without a reply (as it does when a newer connect "
                        "replaces this one)."
                      : "The service closed the connection without a reply and no longer answers: it stopped "
                        "or ended before the tunnel came up.");
}

// Starts in lower case because runConnect puts "quillwort: " in front. Each end other than
// interrupted is worded as a timeout, so it is meant for these two ends alone: "no reply within 60
// s: disconnecting…".
std::string cancellingSentence(const Exchange& connect, const ClientOptions& options) {
    const std::string cause = connect.end == Exchange::End::interrupted
                                  ? fmt::format("interrupted by {}", platform::signalName(connect.signal))
                                  : fmt::format("no reply within {}", secondsText(options.timeout));
    return cause + ": disconnecting\u2026 (Ctrl-C to stop waiting)";
}

Outcome outcomeOfCancelledConnect(const Exchange& connect, const std::optional<Exchange>& disconnect,
                                  const ClientOptions& options) {
    const bool interrupted = connect.end == Exchange::End::interrupted;
    const std::string cause = interrupted ? fmt::format("Interrupted by {} while waiting for the tunnel.",
                                                        platform::signalName(connect.signal))
                                          : fmt::format("No reply within {}.", secondsText(options.timeout));
    // No disconnect exchange means that none was attempted, because the service had already closed
    // the connect's connection. It does not mean that the DISCONNECT failed.
    const std::string what = disconnect ? disconnectSentence(*disconnect, options)
                                        : "The service had already closed this connect's connection (a newer "
                                          "connect replaces an earlier one): nothing more was sent.";
    // The exit status tells how the connect ended, whatever became of the DISCONNECT: after Ctrl-C
    // it is 130 even if the service answered OK, and after a timeout it is the status for no
    // reply.
    return failure(interrupted ? kSignalBase + connect.signal : kNoReply, cause + " " + what);
}

// These refusals are decided in the client before a connection is made. They are built without
// failure() because the service has seen nothing and its log has nothing to add.
Outcome outcomeOfRefusal(const control::ConnectRefusal& refusal) {
    using Reason = control::ConnectRefusal::Reason;
    switch (refusal.reason) {
        case Reason::credentials:
            return {kRefused,
                    "Not sent: the service refuses this user name or password (a control character, or a "
                    "character outside ISO Latin-1)."};
        // The limit counts the text as it is escaped for OpenVPN, so a password can be refused
        // although it looks short enough: a\b has three characters but counts as four bytes.
        case Reason::credentialTooLong:
            return {kRefused,
                    fmt::format("Not sent: the {} is longer than the {} bytes OpenVPN takes (each \\ "
                                "and \" counting twice).",
                                refusal.field, management::kLongestManagementParameter)};
        // An empty option name is how the refusal tells that a control character was found and not
        // a forbidden option.
        case Reason::commandLine:
            return {
                kRefused,
                refusal.option.empty()
                    ? "Not sent: the command-line head holds a control character other than the tab."
                    : fmt::format(
                          "Not sent: the command-line head names {}, an option the service does not pass on.",
                          printable(refusal.option))};
        case Reason::notCarried:
            return {kRefused,
                    fmt::format("Not sent: the {} cannot be carried by the request (it holds \"~~\", ends in "
                                "\"~\" or is not UTF-8).",
                                refusal.field)};
        // Leaves the switch for the sentence about the whole request. That limit is separate from
        // the one for a single credential above.
        case Reason::tooLong:
            break;
    }
    return {kRefused,
            fmt::format("Not sent: the request would be longer than the {} bytes the service reads.",
                        control::kMaxRequestBytes)};
}

namespace {

std::string printableList(const std::vector<std::string>& texts) {
    std::string list;
    for (const auto& text : texts) {
        list += (list.empty() ? "" : " ") + printable(text);
    }
    return list.empty() ? "none" : list;
}

// The tunnel's DNS, as resolvectl names its parts.
std::string dnsLines(const std::optional<control::DnsDetail>& dns) {
    // A report without DNS adds no lines at all, whereas one with empty lists shows "none" for
    // them, so the two can be told apart.
    if (!dns) {
        return {};
    }
    // Each of the four lines ends in a newline, so that detailLines can go on directly after them.
    // A reason is shown only when the DNS was not applied, as "unknown" if the service gave none.
    return fmt::format(
        "dns servers: {}\ndns domains: {}\ndns default route: {}\ndns applied: {}\n",
        printableList(dns->servers), printableList(dns->domains), dns->defaultRoute ? "yes" : "no",
        dns->applied ? "yes" : fmt::format("no ({})", printable(dns->reason.value_or("unknown"))));
}

}  // namespace

// A value that the report lacks loses its whole line instead of being shown empty, so a reader
// must look for the names and not count lines. The state and the last three lines are always
// present.
std::string detailLines(const control::DetailReport& report) {
    std::string lines = fmt::format("state: {}\n", printable(report.state));
    // For the optional texts only. They come from the service and pass through printable, while
    // the numbers are formatted in their own branches because they can hold no control characters.
    const auto add = [&lines](std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            lines += fmt::format("{}: {}\n", name, printable(*value));
        }
    };
    if (report.since) {
        lines += fmt::format("since: {}\n", sinceText(*report.since));
    }
    if (report.pid) {
        lines += fmt::format("tunnel process: {}\n", *report.pid);
    }
    add("tunnel address", report.tunnelAddress);
    add("server address", report.serverAddress);
    if (report.serverPort) {
        lines += fmt::format("server port: {}\n", *report.serverPort);
    }
    add("last failure", report.failureReason);
    add("tunnel from", report.origin);
    lines += dnsLines(report.dns);
    // The last line has no newline: main's report adds one when it prints the outcome, and another
    // here would leave an empty line.
    lines += fmt::format("installation directory: {}\nprogram: {}\nservice version: {}",
                         printable(report.installDirectory), printable(report.programName),
                         printable(report.version));
    return lines;
}

}  // namespace client
