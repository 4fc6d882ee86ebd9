// Reads a command-line head against the OpenVPN option table.
#include "tunnel/command_line_policy.h"

#include <algorithm>
#include <vector>

#include "tunnel/control_characters.h"
#include "tunnel/openvpn_options.h"
#include "tunnel/split_at_blanks.h"

namespace tunnel {

namespace {

constexpr std::string_view notInTable = "is not in the option table";
constexpr std::string_view pathOutside = "here takes a path outside the installation directory";

bool isOptionPiece(std::string_view piece) {
    return piece.starts_with("--");
}

// A piece as the program receives it: a zero byte ends the argument.
std::string_view asArgument(std::string_view piece) {
    return piece.substr(0, piece.find('\0'));
}

// An option piece split into its name (after "--", before any "=") and the value after "=".
struct OptionPiece {
    std::string_view name;
    std::optional<std::string_view> valueAfterEquals;
};

OptionPiece readOptionPiece(std::string_view piece) {
    const std::string_view text = asArgument(piece).substr(2);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// The option's parameters: the value after its "=", then the pieces up to the next option.
std::vector<std::string_view> parametersOf(const std::vector<std::string>& pieces, std::size_t option,
                                           const OptionPiece& read) {
    std::vector<std::string_view> parameters;
    if (read.valueAfterEquals) {
        parameters.push_back(*read.valueAfterEquals);
    }
    for (std::size_t index = option + 1; index < pieces.size() && !isOptionPiece(pieces[index]); ++index) {
        parameters.push_back(asArgument(pieces[index]));
    }
    return parameters;
}

// Whether a path, resolved against OpenVPN's working directory (the installation
// directory), stays inside it: relative, and no component is "..". OpenVPN's inline
// marker "[[INLINE]]" is such a path too.
bool staysInsideWorkingDirectory(std::string_view path) {
    if (path.starts_with('/')) {
        return false;
    }
    for (;;) {
        const auto slash = path.find('/');
        if (path.substr(0, slash) == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

bool namesFile(const OpenVpnOption& option, const std::vector<std::string_view>& parameters) {
    if (parameters.size() < option.fileParameter) {
        return false;
    }
    const std::string_view value = parameters[option.fileParameter - 1];
    return std::find(option.promptWords.begin(), option.promptWords.end(), value) == option.promptWords.end();
}

// Why the option may not be given with these parameters, or none.
std::optional<std::string_view> refusalOf(const std::optional<OpenVpnOption>& option,
                                          const std::vector<std::string_view>& parameters) {
    if (!option) {
        return notInTable;
    }
    switch (option->use) {
        case OptionUse::allowed:
            return std::nullopt;
        case OptionUse::confinedPaths:
            if (std::all_of(parameters.begin(), parameters.end(), staysInsideWorkingDirectory)) {
                return std::nullopt;
            }
            return pathOutside;
        case OptionUse::refused:
            return describeRefusal(option->reason);
        case OptionUse::refusedWithFileParameter:
            if (namesFile(*option, parameters)) {
                return describeRefusal(option->reason);
            }
            return std::nullopt;
    }
    return notInTable;
}

}  // namespace

std::optional<CommandLineRefusal> rejectedCommandLineOption(std::string_view head) {
    const std::vector<std::string> pieces = splitAtBlanks(head);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (!isOptionPiece(pieces[index])) {
            continue;
        }
        const OptionPiece read = readOptionPiece(pieces[index]);
        if (const auto reason = refusalOf(findOpenVpnOption(read.name), parametersOf(pieces, index, read))) {
            return CommandLineRefusal{pieces[index], *reason};
        }
    }
    return std::nullopt;
}

bool commandLineHoldsControlCharacter(std::string_view head) {
    return holdsControlCharacter(head, "\t");
}

}  // namespace tunnel
