// Terminal and file calls for reading a line of text such as a password.
#include "platform/line_input.h"

#include "platform/descriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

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

std::string withoutLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool isTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

LineInput readLine(int descriptor, std::size_t maximum) {
    std::string text;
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
        text += byte;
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

LineInput readFirstLineOfFile(const std::string& path, std::size_t maximum) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return {LineInput::Kind::failed, {}, errno};
    }
    LineInput input = readLine(descriptor, maximum);
    closeDescriptor(descriptor);
    return input;
}

}  // namespace platform
