// Fuzz target for the reading of a command-line head against the OpenVPN option table.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "property.h"
#include "tunnel/command_line_policy.h"
#include "tunnel/openvpn_options.h"
#include "tunnel/split_at_blanks.h"

namespace {

using tunnel::OpenVpnOption;
using tunnel::OptionUse;

std::string_view asArgument(std::string_view piece) {
    return piece.substr(0, piece.find('\0'));
}

bool isOptionPiece(std::string_view piece) {
    return piece.starts_with("--");
}

// The table's entry for a name, looked up by walking the whole table.
const OpenVpnOption* entryNamed(std::string_view name) {
    for (const OpenVpnOption& option : tunnel::openVpnOptions()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Relative, and no component is "..": wrapped in slashes, the path holds no "/../".
bool relativeWithoutParent(std::string_view path) {
    return !path.starts_with('/') && ("/" + std::string(path) + "/").find("/../") == std::string::npos;
}

// The reference reading of the option piece at `index`, on its own: whether the table lets
// a head give it with the parameters that follow it.
bool referenceAllows(const std::vector<std::string>& pieces, std::size_t index) {
    const std::string_view argument = asArgument(pieces[index]).substr(2);
    const std::size_t equals = argument.find('=');
    const OpenVpnOption* option = entryNamed(argument.substr(0, equals));
    if (option == nullptr) {
        return false;
    }
    std::vector<std::string_view> parameters;
    if (equals != std::string_view::npos) {
        parameters.push_back(argument.substr(equals + 1));
    }
    for (std::size_t next = index + 1; next < pieces.size() && !isOptionPiece(pieces[next]); ++next) {
        parameters.push_back(asArgument(pieces[next]));
    }
    switch (option->use) {
        case OptionUse::allowed:
            return true;
        case OptionUse::confinedPaths:
            return std::all_of(parameters.begin(), parameters.end(), relativeWithoutParent);
        case OptionUse::refused:
            return false;
        case OptionUse::refusedWithFileParameter:
            return parameters.size() < option->fileParameter ||
                   std::ranges::find(option->promptWords, parameters[option->fileParameter - 1]) !=
                       option->promptWords.end();
    }
    return false;
}

// A head is refused for its first option piece that the reference does not allow, and only then.
void requireReading(std::string_view head) {
    const std::vector<std::string> pieces = tunnel::splitAtBlanks(head);
    std::optional<std::string> firstRefused;
    for (std::size_t index = 0; index < pieces.size() && !firstRefused; ++index) {
        if (isOptionPiece(pieces[index]) && !referenceAllows(pieces, index)) {
            firstRefused = pieces[index];
        }
    }
    const auto refusal = tunnel::rejectedCommandLineOption(head);
    fuzz::require(refusal.has_value() == firstRefused.has_value(),
                  "a head is accepted exactly when every option piece is in the table and allowed as given");
    if (refusal) {
        fuzz::require(refusal->option == *firstRefused, "the refusal names the first option piece refused");
        fuzz::require(!refusal->reason.empty(), "a refusal says why");
    }
}

// Words a head is made of, so that option names of every kind and risky paths come often.
constexpr std::array<std::string_view, 18> kWords = {
    "../x",  "/etc/shadow", "keys/ca.crt", "a/../b", "x/..", "..", "./x", "[[INLINE]]", "auto",
    "stdin", "8080",        "3",           "",       "\t",   "=",  "--",  "--ca\t../x", "=../x",
};

std::string anyWord(FuzzedDataProvider& input) {
    const auto options = tunnel::openVpnOptions();
    std::string word;
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            word = "--" + std::string(
                              options[input.ConsumeIntegralInRange<std::size_t>(0, options.size() - 1)].name);
            if (input.ConsumeBool()) {
                word += "=" +
                        std::string(kWords[input.ConsumeIntegralInRange<std::size_t>(0, kWords.size() - 1)]);
            }
            break;
        case 1:
            word = kWords[input.ConsumeIntegralInRange<std::size_t>(0, kWords.size() - 1)];
            break;
        default:
            word = input.ConsumeRandomLengthString(16);
            break;
    }
    std::erase(word, ' ');
    return word;
}

bool namesPositionalOption(const std::string& word) {
    if (!isOptionPiece(word)) {
        return false;
    }
    const std::string_view argument = asArgument(word).substr(2);
    const OpenVpnOption* option = entryNamed(argument.substr(0, argument.find('=')));
    return option != nullptr && option->use == OptionUse::refusedWithFileParameter;
}

// A head made of words, once with single blanks between them and once with runs of blanks
// (also before the first and after the last): the runs add empty pieces, which are
// parameters like any other. Every option's parameters are checked alike, so the reading is
// the same, except where an option's file parameter is told by its position: there an empty
// piece moves the others, exactly as OpenVPN receives them.
void requireSameWhateverBlanks(FuzzedDataProvider& input) {
    const auto words = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::string single;
    std::string spread(input.ConsumeIntegralInRange(0, 2), ' ');
    bool positional = false;
    for (std::size_t index = 0; index < words; ++index) {
        const std::string word = anyWord(input);
        positional = positional || namesPositionalOption(word);
        single += (index == 0 ? "" : " ") + word;
        spread += word + std::string(input.ConsumeIntegralInRange(1, 3), ' ');
    }
    requireReading(single);
    requireReading(spread);
    if (!positional) {
        fuzz::require(tunnel::rejectedCommandLineOption(single) == tunnel::rejectedCommandLineOption(spread),
                      "the reading is the same whatever the blanks between the pieces");
    }
}

}  // namespace

// The reading of a command-line head: accepted exactly when each option piece, read on its
// own by a reference lookup in the table, is a known name allowed with the parameters given
// (no refused option, no unknown name, every path of a confined option relative without a
// ".." component, no file where a file parameter is refused); a refusal names the first
// piece that is not; and runs of blanks between pieces change nothing but positions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    requireReading(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    requireSameWhateverBlanks(input);
    return 0;
}
