// A D-Bus bus of the test's own, and a stand-in for systemd-resolved on it that records its calls.
#include "support/private_bus.h"

#include <unistd.h>

#include <chrono>

namespace testsupport {

namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

std::string busConfiguration(const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>custom</type><listen>unix:path=" +
           socket.string() +
           "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ended by a newline counts as a line: "a\nb" gives just "a", so a record still
    // being written is not returned half done.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

}  // namespace

std::optional<std::string> privateBusUnavailable() {
    if (::access(kDbusDaemon, X_OK) != 0) {
        return std::string(kDbusDaemon) + " is not installed (Debian package dbus-daemon)";
    }
    return std::nullopt;
}

PrivateBus::PrivateBus() {
    writeFile(directory_.path() / "bus.conf", busConfiguration(socket_));
    start();
}

bool PrivateBus::start() {
    // With --nofork the daemon stays the very process started here instead of leaving a forked one
    // behind.
    daemon_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kDbusDaemon, "--nofork", "--nopidfile",
                                 "--config-file=" + (directory_.path() / "bus.conf").string()},
        directory_.path(), directory_.path() / "bus.log");
    up_ = waitUntil(std::chrono::seconds(5), [this] { return std::filesystem::exists(socket_); });
    return up_;
}

std::string PrivateBus::log() const {
    std::string text = readFile(directory_.path() / "bus.log");
    if (std::filesystem::exists(directory_.path() / "resolved.log")) {
        text += readFile(directory_.path() / "resolved.log");
    }
    return text;
}

bool PrivateBus::startResolved(const std::vector<std::string>& failures) {
    std::vector<std::string> arguments{QUILLWORT_TOOLS_DIR "/fake_resolved", address(), record_.string()};
    arguments.insert(arguments.end(), failures.begin(), failures.end());
    resolved_ =
        std::make_unique<BackgroundProcess>(arguments, directory_.path(), directory_.path() / "resolved.log");
    return waitUntil(std::chrono::seconds(5), [this] {
        return readFile(directory_.path() / "resolved.log").find("ready") != std::string::npos;
    });
}

std::vector<std::string> PrivateBus::resolvedCalls() const {
    return std::filesystem::exists(record_) ? linesOf(readFile(record_)) : std::vector<std::string>{};
}

void PrivateBus::stop() {
    resolved_.reset();
    daemon_.reset();
    // start() takes the presence of the socket file as its sign that the bus is up, so a leftover
    // file would end its wait at once.
    std::filesystem::remove(socket_);
    up_ = false;
}

}  // namespace testsupport
