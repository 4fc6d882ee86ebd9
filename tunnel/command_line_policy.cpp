#include "tunnel/command_line_policy.h"

#include "tunnel/control_characters.h"
#include "tunnel/split_at_blanks.h"

#include <algorithm>
#include <span>
#include <vector>

namespace tunnel {

namespace {

// Values that, in place of a credentials file, make OpenVPN ask through its management
// interface instead.
constexpr std::string_view httpProxyPromptWords[] = {"auto", "auto-nct", "stdin"};
constexpr std::string_view socksProxyPromptWords[] = {"stdin"};

struct OptionRule {
    std::string_view name;  // without the leading "--"
    // Also refuses every option whose name begins with the name and "-".
    bool coversFamily = false;
    // When not 0: refused only when the parameter at this position (from 1) names a file,
    // that is, is given and is none of promptWords.
    std::size_t fileParameter = 0;
    std::span<const std::string_view> promptWords = {};
};

// Every option a command-line head may not give, from OpenVPN's manual (2.6, with names of
// later versions and other platforms that do the same).
constexpr OptionRule rejectedOptions[] = {
    // Run a program or script.
    {"up"},
    {"down"},
    {"route-up"},
    {"route-pre-down"},
    {"ipchange"},
    {"tls-verify"},
    {"auth-user-pass-verify"},
    {"client-connect"},
    {"client-disconnect"},
    {"client-crresponse"},
    {"learn-address"},
    {"tls-crypt-v2-verify"},
    {"iproute"},
    {"dns-updown"},
    {"win-sys"},
    // Set the stage for scripts.
    {"script-security"},
    {"setenv"},
    {"setenv-safe"},
    // Load code.
    {"plugin"},
    {"engine"},
    {"providers"},
    {"pkcs11-providers"},
    {"show-pkcs11-ids"},
    // Read another configuration, or credentials that would be sent away.
    {"config"},
    {"client-config-dir"},
    {"auth-user-pass"},
    {"http-proxy-user-pass"},
    {"askpass"},
    {"http-proxy", false, 3, httpProxyPromptWords},
    {"socks-proxy", false, 3, socksProxyPromptWords},
    // Change the working or root directory.
    {"cd"},
    {"chroot"},
    // Write a file or device.
    {"log"},
    {"log-append"},
    {"syslog"},
    {"status"},
    {"writepid"},
    {"replay-persist"},
    {"ifconfig-pool-persist"},
    {"tls-export-cert"},
    {"tmp-dir"},
    {"genkey"},
    {"mktun"},
    {"rmtun"},
    {"dev-node"},
    {"port-share", false, 3},
    // Reconfigure the management interface or the process's lifecycle.
    {"management", true},
    {"daemon"},
    {"inetd"},
    {"service"},
};

bool isOptionPiece(std::string_view piece) {
    return piece.starts_with("--");
}

// The option's name as OpenVPN reads it: after "--", and (for a "--name=value" form)
// before the "=". A zero byte ends it as it ends the argument the program receives.
std::string_view optionName(std::string_view piece) {
    const std::string_view name = piece.substr(2);
    return name.substr(0, name.find_first_of(std::string_view("=\0", 2)));
}

bool namesRule(const OptionRule& rule, std::string_view name) {
    return name == rule.name || (rule.coversFamily && name.starts_with(rule.name) &&
                                 name.substr(rule.name.size()).starts_with("-"));
}

// The pieces after the option up to the next option, as OpenVPN takes them.
std::vector<std::string_view> parametersAfter(const std::vector<std::string>& pieces, std::size_t option) {
    std::vector<std::string_view> parameters;
    for (std::size_t index = option + 1; index < pieces.size() && !isOptionPiece(pieces[index]); ++index) {
        parameters.emplace_back(pieces[index]);
    }
    return parameters;
}

bool isRefused(const OptionRule& rule, const std::vector<std::string_view>& parameters) {
    if (rule.fileParameter == 0) {
        return true;
    }
    if (parameters.size() < rule.fileParameter) {
        return false;
    }
    const std::string_view value = parameters[rule.fileParameter - 1];
    return std::find(rule.promptWords.begin(), rule.promptWords.end(), value) == rule.promptWords.end();
}

}  // namespace

std::optional<std::string> rejectedCommandLineOption(std::string_view head) {
    const std::vector<std::string> pieces = splitAtBlanks(head);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (!isOptionPiece(pieces[index])) {
            continue;
        }
        const std::string_view name = optionName(pieces[index]);
        for (const OptionRule& rule : rejectedOptions) {
            if (namesRule(rule, name) && isRefused(rule, parametersAfter(pieces, index))) {
                return pieces[index];
            }
        }
    }
    return std::nullopt;
}

bool commandLineHoldsControlCharacter(std::string_view head) {
    return holdsControlCharacter(head, "\t");
}

}  // namespace tunnel
