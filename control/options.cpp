// Reads the daemon's command-line options into the settings, and writes the usage text.
#include "control/options.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "platform/file_system.h"
#include "platform/management_listener.h"
#include "platform/process_table.h"

namespace control {

namespace {

// Walks the command line once from left to right and writes what it finds straight into the
// Settings. Flags without a value are handled in applyOptions() itself; the rest are looked up in
// the table of valueOptions(), whose setters check the text, store it and return false to refuse
// it. The first help, version or refused argument ends the walk with earlier options already
// stored, so the settings are complete only when the walk reaches its end. The management socket's
// path is settled last, because its built-in value depends on the runtime directory.
std::optional<std::uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "80x" stops short of the end, and "-1" and "99999999999"
    // give an error. "65536" fits an unsigned and needs the last test, or the cast would turn it
    // into 0.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<double> parseFactor(const std::string& text) {
    // stod() throws on a text with no number or one out of range, such as "fast" or "1e999"; both
    // end as none.
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // stod() stops at the first character it cannot use, so "2x" gives 2 with used at 1 and is
        // refused here. It reads "nan" and "inf" too, and the range test fails for both.
        if (used == text.size() && value > 0 && value <= 1000) {
            return value;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

using ValueSetter = std::function<bool(const std::string&, platform::Settings&)>;

bool setPort(const std::string& text, std::uint16_t& port) {
    const auto value = parsePort(text);
    if (value) {
        port = *value;
    }
    return value.has_value();
}

bool setNonEmpty(const std::string& text, std::string& target) {
    target = text;
    return !text.empty();
}

// The launched program starts in the installation directory, so a relative path given
// here would no longer lead to it; the service's own paths are taken the same way.
bool setAbsolutePath(const std::string& text, std::string& target) {
    const auto absolute = text.empty() ? std::nullopt : platform::absolutePath(text);
    if (absolute) {
        target = *absolute;
    }
    return absolute.has_value();
}

// The process table keeps only so many bytes of a command name; a longer name is never found.
constexpr std::size_t kLongestProgramName = sizeof(platform::ProcessRecord::commandName) - 1;

// A file name alone, not a path, and at most as long as the process table can hold: openvpn
// passes, bin/openvpn does not.
bool setProgramName(const std::string& text, std::string& target) {
    return setNonEmpty(text, target) && text.find('/') == std::string::npos &&
           text.size() <= kLongestProgramName;
}

const std::map<std::string, ValueSetter>& valueOptions() {
    // Built at the first call and shared by later ones, so find() and end() in applyOptions() give
    // iterators of the same map.
    static const std::map<std::string, ValueSetter> options = {
        {"--port", [](const std::string& v, platform::Settings& s) { return setPort(v, s.controlPort); }},
        {"--management-socket",
         [](const std::string& v, platform::Settings& s) { return setAbsolutePath(v, s.managementSocket); }},
        {"--install-dir",
         [](const std::string& v, platform::Settings& s) { return setAbsolutePath(v, s.installDirectory); }},
        {"--runtime-dir",
         [](const std::string& v, platform::Settings& s) { return setAbsolutePath(v, s.runtimeDirectory); }},
        {"--system-bus",
         [](const std::string& v, platform::Settings& s) { return setNonEmpty(v, s.systemBusAddress); }},
        {"--program-name",
         [](const std::string& v, platform::Settings& s) { return setProgramName(v, s.programName); }},
        {"--allow-group",
         [](const std::string& v, platform::Settings& s) {
             s.allowedGroup = v;
             return !v.empty();
         }},
        {"--user",
         [](const std::string& v, platform::Settings& s) {
             s.serviceUser = v;
             return !v.empty();
         }},
        {"--time-scale",
         [](const std::string& v, platform::Settings& s) {
             const auto factor = parseFactor(v);
             if (factor) {
                 s.scaleDurations(*factor);
             }
             return factor.has_value();
         }},
    };
    return options;
}

}  // namespace

ParsedOptions applyOptions(const std::vector<std::string>& arguments, platform::Settings& settings) {
    bool socketGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Help wins over whatever follows it, but not over an error before it: "--help --bogus"
        // shows the text, "--bogus --help" is invalid.
        if (option == "--help" || option == "-h") {
            return {ParsedOptions::Outcome::help, {}};
        }
        if (option == "--version") {
            return {ParsedOptions::Outcome::version, {}};
        }
        if (option == "--log-stderr") {
            settings.logToStderr = true;
            continue;
        }
        if (option == "--debug") {
            settings.debugEnabled = true;
            continue;
        }
        const auto setter = valueOptions().find(option);
        if (setter == valueOptions().end()) {
            return {ParsedOptions::Outcome::invalid, fmt::format("unknown option '{}'", option)};
        }
        // Tested before ++i below, which would otherwise step past the end when, say, --port is
        // the last argument.
        if (i + 1 == arguments.size()) {
            return {ParsedOptions::Outcome::invalid, fmt::format("option '{}' needs a value", option)};
        }
        // The next argument is the value whatever it looks like, and ++i keeps the loop from
        // reading it as an option.
        const std::string& value = arguments[++i];
        if (!setter->second(value, settings)) {
            return {ParsedOptions::Outcome::invalid,
                    fmt::format("invalid value '{}' for '{}'", value, option)};
        }
        socketGiven = socketGiven || option == "--management-socket";
    }
    // Waiting until all options are read lets --runtime-dir count wherever it stands, and keeps it
    // from overriding a socket given explicitly.
    if (!socketGiven) {
        settings.managementSocket = platform::Settings::managementSocketIn(settings.runtimeDirectory);
    }
    // A socket address cuts a longer path short, and OpenVPN would connect elsewhere.
    if (settings.managementSocket.size() > platform::ManagementListener::longestPath()) {
        return {ParsedOptions::Outcome::invalid,
                fmt::format("the management socket path {} is longer than {} bytes; choose a shorter "
                            "--management-socket or --runtime-dir",
                            settings.managementSocket, platform::ManagementListener::longestPath())};
    }
    return {};
}

// Only the program name is filled in. The built-in values and limits are written out as plain
// text, so a change to them elsewhere has to be made here too, and a literal brace would have to
// be doubled for fmt.
std::string usageText(const std::string& programName) {
    return fmt::format(
        "usage: {} [options]\n"
        "Brings an OpenVPN tunnel up and down for the local client on 127.0.0.1 and [::1].\n"
        "With no options every built-in value applies.\n"
        "  --port N              control port (built in: 8848; 0 picks a free port)\n"
        "  --install-dir DIR     installation directory (built in: /usr/local/etc/openvpn/quillwort)\n"
        "  --runtime-dir DIR     the service's own directory, the only one it writes in (built in: "
        "/run/quillwort)\n"
        "  --management-socket PATH  Unix socket OpenVPN's management client connects to, at most 107\n"
        "                        bytes (built in: management in the runtime directory)\n"
        "  --system-bus ADDRESS  D-Bus bus of systemd-resolved, for the tunnel's DNS (built in: "
        "unix:path=/run/dbus/system_bus_socket)\n"
        "  --program-name NAME   tunnel program's file and process name, at most 15 bytes (built in: "
        "openvpn)\n"
        "  --allow-group NAME    only root and members of group NAME may use the control port\n"
        "  --user NAME           started by root: run as user NAME, keeping CAP_NET_ADMIN alone\n"
        "  --time-scale F        multiply every pause, interval and time limit by F (for tests)\n"
        "  --log-stderr          also write every log line to standard error\n"
        "  --debug               log extra diagnostics\n"
        "  --version             show the version\n"
        "  --help                show this text\n",
        programName);
}

// main() prints this and returns 0 before the log is configured or the user switched.
std::string versionText() {
    return fmt::format("quillwortd {}\n", QUILLWORT_VERSION);
}

}  // namespace control
