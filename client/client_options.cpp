// Reads the quillwort client's command line.
#include "client/client_options.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>

#include "platform/settings.h"

namespace client {

namespace {

// The service's built-in values.
const platform::Settings& builtIn() {
    static const platform::Settings settings;
    return settings;
}

// The whole text must be the number: from_chars skips no blanks and takes no sign, so " 80", "+80"
// and "-1" fail, and "80x" fails because the end pointer stops at the x. The number is read as
// unsigned first, so 70000 parses and is then refused by the range check instead of being cut down
// to 4464.
std::optional<std::uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Fractions are allowed: "1.5" gives 1500 ms. The test is written !(value > 0) instead of value <=
// 0 because from_chars accepts "nan", for which every comparison is false; this form refuses it
// along with zero and negatives. "inf" falls to the upper limit of 86400, one day.
std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 86400) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::llround(value * 1000));
}

// Only the words that stand alone as commands. help and version are reached through flags in
// parseCommandLine, so "quillwort help" is an unknown argument.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> names{
        {"connect", Command::connect}, {"disconnect", Command::disconnect}, {"status", Command::status}};
    return names;
}

// Sets one option's value; false when the value is not valid for it.
bool setValue(const std::string& option, const std::string& value, ClientOptions& options) {
    if (option == "--user") {
        options.user = value;
    } else if (option == "--head") {
        options.head = value;
    } else if (option == "--password-file") {
        options.passwordFile = value;
    } else if (option == "--service-user") {
        options.serviceUser = value;
    } else if (option == "--port") {
        const auto port = parsePort(value);
        // On a bad value the port becomes 0, but the false returned makes parseCommandLine drop
        // these options altogether, so the 0 is not used.
        options.port = port.value_or(0);
        return port.has_value();
    } else {
        // Reached for --timeout, the one option of takesValue without a branch above. An option
        // added there but not here would have its value read as seconds.
        const auto timeout = parseSeconds(value);
        options.timeout = timeout.value_or(options.timeout);
        return timeout.has_value();
    }
    // The four text options refuse an empty value. misplacedOption relies on this: a head that is
    // empty can only mean that --head was not given.
    return !value.empty();
}

// Must name the same options as setValue, since parseCommandLine calls setValue only after this
// has said yes.
bool takesValue(const std::string& option) {
    return option == "--user" || option == "--head" || option == "--password-file" ||
           option == "--service-user" || option == "--port" || option == "--timeout";
}

// These flags take no value, so the caller moves on by one argument. When both forms are given,
// the later one wins.
std::optional<StatusForm> statusFormFlag(const std::string& argument) {
    if (argument == "--json") {
        return StatusForm::json;
    }
    if (argument == "-v" || argument == "--verbose") {
        return StatusForm::lines;
    }
    return std::nullopt;
}

// What the command does not use, or empty.
std::string misplacedOption(const ClientOptions& options) {
    if (options.command == Command::connect && !options.user) {
        return "connect needs --user NAME";
    }
    // Also applies when no command was given, since the command is then help: "quillwort --user
    // bob" ends here with an error, while plain "quillwort" shows the usage text.
    if (options.command != Command::connect &&
        (options.user || !options.head.empty() || options.passwordFile)) {
        return "--user, --head and --password-file belong to connect";
    }
    // A form other than the default is the only trace a flag leaves, so the default itself cannot
    // be misplaced.
    if (options.command != Command::status && options.statusForm != StatusForm::sentence) {
        return "--json and -v belong to status";
    }
    return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ClientOptions options;
    // The port is the one field of ClientOptions without a default of its own, so it has to be set
    // before anything can return the options.
    options.port = builtIn().controlPort;
    std::optional<Command> command;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Returns at once, before the checks after the loop, so "connect --help" works without
        // --user. An error further left still wins, and in "--user --help" the second word has
        // already been consumed as the user name.
        if (argument == "--help" || argument == "-h") {
            options.command = Command::help;
            return {options, {}};
        }
        if (argument == "--version") {
            options.command = Command::version;
            return {options, {}};
        }
        // Only the first command word is taken. A second one, as in "connect status", falls
        // through the tests below and is reported as an unknown argument.
        if (const auto named = commands().find(argument); named != commands().end() && !command) {
            command = named->second;
            continue;
        }
        if (const auto form = statusFormFlag(argument)) {
            options.statusForm = *form;
            continue;
        }
        if (!takesValue(argument)) {
            return {std::nullopt, fmt::format("unknown argument '{}'", argument)};
        }
        // Has to come before setValue, which is given the next argument. That argument is taken as
        // it stands, even with leading dashes, as in --head "--verb 3".
        if (i + 1 == arguments.size()) {
            return {std::nullopt, fmt::format("option '{}' needs a value", argument)};
        }
        if (!setValue(argument, arguments[i + 1], options)) {
            return {std::nullopt, fmt::format("invalid value '{}' for '{}'", arguments[i + 1], argument)};
        }
        // Steps over the value, so that it is not read again as an argument of its own.
        ++i;
    }
    options.command = command.value_or(Command::help);
    // Checked only after the loop because options may stand before the command: in "--json status"
    // the flag is seen while the command is still unknown.
    if (const std::string error = misplacedOption(options); !error.empty()) {
        return {std::nullopt, error};
    }
    return {options, {}};
}

// Only the port comes from the settings. The default timeout, the default service user and the
// exit statuses are written out, so a change to ClientOptions or to the status constants must be
// repeated here. The text ends in a newline because main prints it with fputs, which adds none.
std::string usageText() {
    return fmt::format(
        "usage: quillwort connect --user NAME [--head \"OPTIONS\"] [--password-file FILE] [options]\n"
        "       quillwort disconnect [options]\n"
        "       quillwort status [--json | -v] [options]\n"
        "Asks the quillwortd service on 127.0.0.1 to bring the OpenVPN tunnel up or down, or\n"
        "how it stands. connect reads the password from the terminal without echo, from\n"
        "standard input when that is not a terminal, or from the first line of FILE (a file\n"
        "of your own that no one else may read or write, not a symbolic link).\n"
        "  --json               status: everything the service tells, as one JSON object\n"
        "  -v, --verbose        status: everything the service tells, one line each\n"
        "  --port N             the service's control port (default {})\n"
        "  --timeout SECONDS    longest wait for the reply (default 60)\n"
        "  --service-user NAME  the user the service runs as (default quillwort); a request is\n"
        "                       sent only when root or this user holds the control port\n"
        "  --help               show this text\n"
        "  --version            show the version\n"
        "Ctrl-C, SIGTERM or the timeout while connect waits asks the service to end the attempt.\n"
        "Exit status: 0 done; 1 the tunnel did not come up; 2 wrong command line or no password;\n"
        "3 user name, password or head refused; 4 installation directory or OpenVPN program\n"
        "missing; 5 OpenVPN process would not end or did not stay up; 6 nothing answers on the\n"
        "port; 7 no reply (closed, or not within the timeout); 8 reply not understood; 9 the\n"
        "port is held by another user than root and the service user; 129, 130, 143 connect\n"
        "interrupted by SIGHUP, SIGINT, SIGTERM.\n",
        builtIn().controlPort);
}

std::string versionText() {
    return fmt::format("quillwort {}\n", QUILLWORT_VERSION);
}

}  // namespace client
