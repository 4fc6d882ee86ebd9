// Reads the password for a connect request, never from the command line or the environment.
#include "client/password_source.h"

#include <fmt/format.h>
#include <unistd.h>

#include "control/request_framer.h"
#include "platform/error_text.h"
#include "platform/line_input.h"

namespace client {

namespace {

// The line is moved, never copied: the Secret read into is the one buffer holding it.
PasswordRead fromInput(platform::LineInput input, const std::string& source) {
    // Each kind but failed returns from inside the switch; failed breaks out to the return after
    // it, the one place that reads input.error. An empty line counts as no password, so it ends
    // with a problem text.
    switch (input.kind) {
        case platform::LineInput::Kind::line:
            return {std::move(input.text), {}};
        case platform::LineInput::Kind::empty:
            return {std::nullopt, fmt::format("no password: {} is empty", source)};
        case platform::LineInput::Kind::tooLong:
            return {std::nullopt, fmt::format("the password in {} is too long", source)};
        case platform::LineInput::Kind::failed:
            break;
    }
    return {std::nullopt,
            fmt::format("cannot read the password from {}: {}", source, platform::errorText(input.error))};
}

PasswordRead fromPrivateFile(const std::string& path) {
    using Refusal = platform::PrivateFileLine::Refusal;
    // The limit is that of a whole request, which has to carry the password, so a longer line
    // could not be sent anyway.
    platform::PrivateFileLine read = platform::readFirstLineOfPrivateFile(path, control::kMaxRequestBytes);
    const auto refused = [&](const std::string& why) {
        return PasswordRead{std::nullopt, fmt::format("password file {} not used: {}", path, why)};
    };
    // The refusal is looked at before read.input: the line reaches fromInput only for
    // Refusal::none, and any other case leaves through refused() with a reason that names the
    // file.
    switch (read.refusal) {
        case Refusal::symbolicLink:
            return refused("it is a symbolic link");
        case Refusal::notRegularFile:
            return refused("it is not a regular file");
        case Refusal::otherOwner:
            return refused(
                fmt::format("it belongs to user id {}, not to you (user id {})", read.owner, ::geteuid()));
        case Refusal::openToOthers:
            // The mode is printed in octal, padded to four digits, as chmod takes it: the value
            // 416 appears as 0640.
            return refused(fmt::format(
                "its mode {:04o} lets its group or others read or write it (chmod 600 it)", read.mode));
        case Refusal::none:
            break;
    }
    return fromInput(std::move(read.input), path);
}

}  // namespace

// The first source that applies is final. A password file that is refused or empty gives its
// problem to the caller, with no fallback to the prompt or to standard input.
PasswordRead obtainPassword(const std::optional<std::string>& passwordFile, const std::string& user) {
    constexpr std::size_t maximum = control::kMaxRequestBytes;
    if (passwordFile) {
        return fromPrivateFile(*passwordFile);
    }
    if (platform::isTerminal(STDIN_FILENO)) {
        return fromInput(
            platform::readLineWithoutEcho(STDIN_FILENO, fmt::format("Password for {}: ", user), maximum),
            "the terminal");
    }
    return fromInput(platform::readLine(STDIN_FILENO, maximum), "standard input");
}

}  // namespace client
