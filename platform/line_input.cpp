// Terminal and file calls for reading a line of text such as a password.
#include "platform/line_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/descriptor.h"
#include "platform/secret_wipe.h"

namespace platform {

namespace {

// The terminal settings to put back should a signal end the program while echo is off.
int echoOffTerminal = -1;
termios settingsBeforeEchoOff{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void restoreTerminalAndResignal(int signalNumber) {
    ::tcsetattr(echoOffTerminal, TCSAFLUSH, &settingsBeforeEchoOff);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void setEndingSignalHandlers(void (*handler)(int)) {
    for (const int signalNumber : kEndingSignals) {
        ::signal(signalNumber, handler);
    }
}

Secret withoutLineEnd(Secret text) {
    const std::string_view line = text.reveal();
    return line.ends_with('\r') ? Secret(line.substr(0, line.size() - 1)) : std::move(text);
}

}  // namespace

bool isTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

LineInput readLine(int descriptor, std::size_t maximum) {
    Secret text;
    text.reserve(maximum + 1);
    char byte = 0;
    for (;;) {
        const ssize_t count = ::read(descriptor, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return {LineInput::Kind::failed, {}, errno};
        }
        if (count == 0 && text.empty()) {
            return {LineInput::Kind::empty, {}, 0};
        }
        if (count == 0 || byte == '\n') {
            return {LineInput::Kind::line, withoutLineEnd(std::move(text)), 0};
        }
        if (text.size() == maximum) {
            return {LineInput::Kind::tooLong, {}, 0};
        }
        text.append(std::string_view(&byte, 1));
    }
}

LineInput readLineWithoutEcho(int terminal, const std::string& prompt, std::size_t maximum) {
    termios settings{};
    if (::tcgetattr(terminal, &settings) != 0) {
        return {LineInput::Kind::failed, {}, errno};
    }
    settingsBeforeEchoOff = settings;
    echoOffTerminal = terminal;
    setEndingSignalHandlers(restoreTerminalAndResignal);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_lflag |= ECHONL;
    LineInput input{LineInput::Kind::failed, {}, 0};
    // Echo goes off before the prompt shows, so that nothing typed after it is echoed.
    if (::tcsetattr(terminal, TCSAFLUSH, &settings) != 0) {
        input.error = errno;
    } else {
        writeAll(STDERR_FILENO, prompt);
        input = readLine(terminal, maximum);
    }
    ::tcsetattr(terminal, TCSAFLUSH, &settingsBeforeEchoOff);
    setEndingSignalHandlers(SIG_DFL);
    return input;
}

PrivateFileLine readFirstLineOfPrivateFile(const std::string& path, std::size_t maximum) {
    // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps a FIFO from
    // holding the open up. Every check is made on the file opened, not on its name.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return {PrivateFileLine::Refusal::symbolicLink};
        }
        return {PrivateFileLine::Refusal::none, 0, 0, {LineInput::Kind::failed, {}, error}};
    }
    PrivateFileLine result;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        result.input.error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        result.refusal = PrivateFileLine::Refusal::notRegularFile;
    } else if (status.st_uid != ::geteuid()) {
        result.refusal = PrivateFileLine::Refusal::otherOwner;
        result.owner = status.st_uid;
    } else if ((status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        result.refusal = PrivateFileLine::Refusal::openToOthers;
        result.mode = status.st_mode & 07777;
    } else {
        result.input = readLine(descriptor, maximum);
    }
    closeDescriptor(descriptor);
    return result;
}

}  // namespace platform
