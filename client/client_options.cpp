// Reads the quillwort client's command line.
#include "client/client_options.h"

#include "platform/settings.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace client {

namespace {

// The service's built-in values, unless the build names the directory that a package's
// service unit passes to the service.
const platform::Settings& builtIn() {
    static const platform::Settings settings;
    return settings;
}

std::string defaultInstallDirectory() {
    const std::string configured = QUILLWORT_SERVICE_INSTALL_DIR;
    return configured.empty() ? builtIn().installDirectory : configured;
}

std::optional<std::uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 86400) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::llround(value * 1000));
}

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
    } else if (option == "--install-dir") {
        options.installDirectory = value;
    } else if (option == "--port") {
        const auto port = parsePort(value);
        options.port = port.value_or(0);
        return port.has_value();
    } else {
        const auto timeout = parseSeconds(value);
        options.timeout = timeout.value_or(options.timeout);
        return timeout.has_value();
    }
    return !value.empty();
}

bool takesValue(const std::string& option) {
    return option == "--user" || option == "--head" || option == "--password-file" || option == "--install-dir" ||
           option == "--port" || option == "--timeout";
}

// What the command does not use, or empty.
std::string misplacedOption(const ClientOptions& options) {
    if (options.command == Command::connect && !options.user) {
        return "connect needs --user NAME";
    }
    if (options.command != Command::connect && (options.user || !options.head.empty() || options.passwordFile)) {
        return "--user, --head and --password-file belong to connect";
    }
    return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ClientOptions options;
    options.port = builtIn().controlPort;
    options.installDirectory = defaultInstallDirectory();
    std::optional<Command> command;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.command = Command::help;
            return {options, {}};
        }
        if (argument == "--version") {
            options.command = Command::version;
            return {options, {}};
        }
        if (const auto named = commands().find(argument); named != commands().end() && !command) {
            command = named->second;
            continue;
        }
        if (!takesValue(argument)) {
            return {std::nullopt, fmt::format("unknown argument '{}'", argument)};
        }
        if (i + 1 == arguments.size()) {
            return {std::nullopt, fmt::format("option '{}' needs a value", argument)};
        }
        if (!setValue(argument, arguments[i + 1], options)) {
            return {std::nullopt, fmt::format("invalid value '{}' for '{}'", arguments[i + 1], argument)};
        }
        ++i;
    }
    options.command = command.value_or(Command::help);
    if (const std::string error = misplacedOption(options); !error.empty()) {
        return {std::nullopt, error};
    }
    return {options, {}};
}

std::string usageText() {
    return fmt::format(
        "usage: quillwort connect --user NAME [--head \"OPTIONS\"] [--password-file FILE] [options]\n"
        "       quillwort disconnect [options]\n"
        "       quillwort status [options]\n"
        "Asks the quillwortd service on 127.0.0.1 to bring the OpenVPN tunnel up or down, or\n"
        "how it stands. connect reads the password from the terminal without echo, from\n"
        "standard input when that is not a terminal, or from the first line of FILE.\n"
        "  --port N           the service's control port (default {})\n"
        "  --timeout SECONDS  longest wait for the reply (default 60)\n"
        "  --install-dir DIR  the service's installation directory, for messages (default {})\n"
        "  --help             show this text\n"
        "  --version          show the version\n"
        "Exit status: 0 done; 1 the tunnel did not come up; 2 wrong command line or no password;\n"
        "3 user name, password or head refused; 4 installation directory or OpenVPN program\n"
        "missing; 5 OpenVPN process would not end or did not stay up; 6 nothing answers on the\n"
        "port; 7 no reply (closed, or not within the timeout); 8 reply not understood.\n",
        builtIn().controlPort, defaultInstallDirectory());
}

std::string versionText() { return fmt::format("quillwort {}\n", QUILLWORT_VERSION); }

}  // namespace client
