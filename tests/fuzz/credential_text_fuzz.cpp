// Fuzz target for the escaping of credentials on management command lines.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "management/credential_text.h"
#include "property.h"

namespace {

// OpenVPN's reading of a command line: blanks separate words outside double quotes, a
// double quote opens or closes a quoted stretch, and a backslash takes the next character
// as it is.
std::vector<std::string> splitLikeOpenvpn(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char character = line[i];
        if (character == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (character == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((character == ' ' || character == '\t') && !quoted) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += character;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

// The credential escapes: a credential that may be sent makes a management command line with no
// CR, LF or zero byte inside, which a reader following OpenVPN's quoting rules splits back into
// the command, "Auth" and exactly the credential.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view credential(reinterpret_cast<const char*>(data), size);
    const bool holdsBreak = credential.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    fuzz::require(management::holdsLineBreakOrZero(credential) == holdsBreak,
                  "a credential holding CR, LF or a zero byte is recognised");

    const std::string escaped(management::escapeForManagement(credential).reveal());
    const auto specials =
        std::count_if(credential.begin(), credential.end(), [](char c) { return c == '\\' || c == '"'; });
    fuzz::require(escaped.size() == credential.size() + static_cast<std::size_t>(specials),
                  "only backslashes and double quotes gain an escape");
    if (holdsBreak) {
        return 0;
    }
    // The line as the connection sends it, without its CR LF.
    const std::string line = fmt::format("password \"Auth\" \"{}\"", escaped);
    fuzz::require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                  "a credential line never holds CR, LF or NUL");
    const std::vector<std::string> expected{"password", "Auth", std::string(credential)};
    fuzz::require(splitLikeOpenvpn(line) == expected, "OpenVPN reads back exactly the credential");
    return 0;
}
