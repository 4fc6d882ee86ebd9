// The fake OpenVPN's installation directory and the reading of its transcript.
#include "support/e2e_fake_openvpn.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "support/e2e_processes.h"
#include "support/tunnel_environment.h"

namespace testsupport {

namespace {

// The file the fake appends its records to, in its working directory.
constexpr const char* kTranscriptFile = "fake_openvpn.transcript";

// Turns the escapes of a payload back into bytes: \r, \n and \x with two hex digits, while a
// backslash before another character yields that character. So \x41 becomes "A" and a doubled
// backslash becomes one. A lone backslash at the end is kept, and \x with fewer than two
// characters after it yields a plain "x". Two characters that don't start with a hex number make
// stoi throw.
std::string unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r') {
            bytes += '\r';
        } else if (kind == 'n') {
            bytes += '\n';
        } else if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Steps onto the second digit; the loop's own increment then moves past it.
            i += 2;
        } else {
            bytes += kind;
        }
    }
    return bytes;
}

// "<pid> <event>" or "<pid> <event> <payload>"; none for a line that is not a whole record.
std::optional<TranscriptRecord> parseRecord(std::string_view line) {
    const auto pidEnd = line.find(' ');
    // A line with no blank, or with a blank at its start, has no process id to read. Other text in
    // that place makes stoi throw.
    if (pidEnd == std::string_view::npos || pidEnd == 0) {
        return std::nullopt;
    }
    const auto eventEnd = line.find(' ', pidEnd + 1);
    TranscriptRecord record;
    record.pid = std::stoi(std::string(line.substr(0, pidEnd)));
    // In "42 send a b" the blanks are at 2 and 7, so the event is the 7 - 2 - 1 = 4 characters
    // "send". The payload is all that follows, "a b", blanks included. Without a second blank the
    // event runs to the end of the line and the payload stays empty.
    record.event =
        line.substr(pidEnd + 1, eventEnd == std::string_view::npos ? eventEnd : eventEnd - pidEnd - 1);
    if (eventEnd != std::string_view::npos) {
        record.payload = unescaped(line.substr(eventEnd + 1));
    }
    return record;
}

}  // namespace

std::vector<TranscriptRecord> parseTranscript(std::string_view text) {
    std::vector<TranscriptRecord> records;
    std::size_t start = 0;
    // A line without its newline may still be being written: it is left for the next read.
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        if (auto record = parseRecord(text.substr(start, end - start))) {
            records.push_back(std::move(*record));
        }
        start = end + 1;
    }
    return records;
}

FakeOpenvpnInstallation::FakeOpenvpnInstallation(std::string programName)
    : programName_(std::move(programName)) {
    // The copy's file name becomes the process name that the destructor searches for. Linux keeps
    // only 15 characters of that name in /proc, so a longer programName would not be found.
    std::filesystem::copy_file(toolPath("fake_openvpn"), directory() / programName_);
    writeFile(directory() / "client.ovpn", "");
    // The transcript is read through the installation directory but handed to the service user
    // through the runtime directory, so both paths have to lead to one file.
    directories_.keepInRuntimeDirectory(kTranscriptFile);
}

std::vector<std::string> FakeOpenvpnInstallation::daemonOptions() const {
    auto options = directories_.daemonOptions();
    options.insert(options.end(), {"--program-name", programName_});
    return options;
}

FakeOpenvpnInstallation::~FakeOpenvpnInstallation() {
    // Runs before the members are destroyed, so the directory still exists when its path is
    // compared with the processes' working directories. The name alone could also match fakes of
    // another test.
    killProcessesNamedIn(programName_, directory());
}

void FakeOpenvpnInstallation::admitServiceUser(std::uint32_t userId, std::uint32_t groupId) const {
    directories_.openInstallationToEveryone();
    const auto transcript = runtimeDirectory() / kTranscriptFile;
    // Giving a file to another user normally takes root's rights; without them this throws.
    if (::chown(transcript.c_str(), userId, groupId) != 0) {
        throw std::runtime_error("cannot give the transcript to uid " + std::to_string(userId));
    }
}

void FakeOpenvpnInstallation::setScenario(const std::string& lines) const {
    writeFile(directory() / "fake_openvpn.scenario", lines);
}

std::string FakeOpenvpnInstallation::failureReport(const std::string& daemonLog) const {
    return "daemon log:\n" + daemonLog + "fake transcript:\n" + readFile(directory() / kTranscriptFile);
}

std::vector<TranscriptRecord> FakeOpenvpnInstallation::transcript() const {
    // The file is read and parsed afresh on each call, so two calls may differ while a fake is
    // running.
    return parseTranscript(readFile(directory() / kTranscriptFile));
}

std::vector<int> FakeOpenvpnInstallation::fakeProcessIds() const {
    std::vector<int> pids;
    for (const auto& record : transcript()) {
        if (record.event == "start") {
            pids.push_back(record.pid);
        }
    }
    return pids;
}

// Several fakes may write to the same transcript; the process id tells their records apart.
std::vector<std::string> FakeOpenvpnInstallation::payloads(int pid, std::string_view event) const {
    std::vector<std::string> found;
    for (const auto& record : transcript()) {
        if (record.pid == pid && record.event == event) {
            found.push_back(record.payload);
        }
    }
    return found;
}

// No payload accepts a record of that kind whatever it carries, whereas an empty payload matches
// only records without one. Payloads are compared in their unescaped form. Records already in the
// transcript count too, so an earlier fake's record can end the wait at once.
bool FakeOpenvpnInstallation::waitForRecord(std::string_view event, std::optional<std::string_view> payload,
                                            std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] {
        const auto records = transcript();
        return std::any_of(records.begin(), records.end(), [&](const TranscriptRecord& record) {
            return record.event == event && (!payload || record.payload == *payload);
        });
    });
}

}  // namespace testsupport
