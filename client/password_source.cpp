// Reads the password for a connect request, never from the command line or the environment.
#include "client/password_source.h"

#include "control/request_framer.h"
#include "platform/error_text.h"
#include "platform/line_input.h"

#include <fmt/format.h>
#include <unistd.h>

namespace client {

namespace {

PasswordRead fromInput(const platform::LineInput& input, const std::string& source) {
    switch (input.kind) {
    case platform::LineInput::Kind::line:
        return {input.text, {}};
    case platform::LineInput::Kind::empty:
        return {std::nullopt, fmt::format("no password: {} is empty", source)};
    case platform::LineInput::Kind::tooLong:
        return {std::nullopt, fmt::format("the password in {} is too long", source)};
    case platform::LineInput::Kind::failed:
        break;
    }
    return {std::nullopt, fmt::format("cannot read the password from {}: {}", source, platform::errorText(input.error))};
}

}  // namespace

PasswordRead obtainPassword(const std::optional<std::string>& passwordFile, const std::string& user) {
    constexpr std::size_t maximum = control::kMaxRequestBytes;
    if (passwordFile) {
        return fromInput(platform::readFirstLineOfFile(*passwordFile, maximum), *passwordFile);
    }
    if (platform::isTerminal(STDIN_FILENO)) {
        return fromInput(
            platform::readLineWithoutEcho(STDIN_FILENO, fmt::format("Password for {}: ", user), maximum),
            "the terminal");
    }
    return fromInput(platform::readLine(STDIN_FILENO, maximum), "standard input");
}

}  // namespace client
