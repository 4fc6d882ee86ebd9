// Reading one process's /proc/<pid>/stat and /proc/<pid>/status.
#include "platform/process_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/process_table.h"

namespace platform {

namespace {

// The first bytes of a /proc file of the process, up to the buffer's size.
template <std::size_t size>
std::optional<std::string_view> readProcFile(std::int32_t processId, const char* name, char (&buffer)[size]) {
    const std::string path = "/proc/" + std::to_string(processId) + "/" + name;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    ssize_t count;
    do {
        count = ::read(descriptor, buffer, size);
    } while (count < 0 && errno == EINTR);
    ::close(descriptor);
    if (count <= 0) {
        return std::nullopt;
    }
    return std::string_view(buffer, static_cast<std::size_t>(count));
}

// The index-th (from 0) of the blank-separated fields of the text.
std::optional<std::string_view> fieldAt(std::string_view text, std::size_t index) {
    for (std::size_t field = 0;; ++field) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(start);
        const auto end = std::min(text.find(' '), text.size());
        if (field == index) {
            return text.substr(0, end);
        }
        text.remove_prefix(end);
    }
}

template <typename Number>
std::optional<Number> numberFrom(std::string_view text) {
    Number number{};
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() ? std::optional<Number>(number) : std::nullopt;
}

// "pid (comm) state ppid ... starttime ...": the start time is the 22nd field of the line,
// the 20th after the command name.
std::optional<ProcessStat> parseStatWithStartTime(std::string_view line) {
    const auto status = parseStatLine(line);
    if (!status) {
        return std::nullopt;
    }
    const std::string_view afterName = line.substr(line.rfind(')') + 1);
    const auto startField = fieldAt(afterName, 19);
    const auto startTime = startField ? numberFrom<std::uint64_t>(*startField) : std::nullopt;
    if (!startTime) {
        return std::nullopt;
    }
    return ProcessStat{std::string(status->commandName), status->state, *startTime};
}

}  // namespace

std::optional<ProcessStat> readProcessStat(std::int32_t processId) {
    // The fields up to the start time lie well within the first bytes of the line.
    char buffer[512];
    const auto line = readProcFile(processId, "stat", buffer);
    return line ? parseStatWithStartTime(*line) : std::nullopt;
}

std::optional<std::uint32_t> readRealUserId(std::int32_t processId) {
    // "Uid:\treal\teffective\tsaved\tfilesystem" comes within the first lines.
    char buffer[2048];
    const auto text = readProcFile(processId, "status", buffer);
    if (!text) {
        return std::nullopt;
    }
    const auto line = text->find("\nUid:\t");
    if (line == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text->substr(line + 6);
    return numberFrom<std::uint32_t>(rest.substr(0, rest.find('\t')));
}

}  // namespace platform
