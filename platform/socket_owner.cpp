// Looks through a process's descriptor table in /proc for a socket, and lists its children.
#include "platform/socket_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

namespace platform {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

bool isNumber(std::string_view name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// The link's text, or empty when it cannot be read; `error` then says why (ENOENT: the
// descriptor was closed meanwhile; 0: the text is too long to name a socket).
std::string readLinkAt(int directory, const char* name, int& error) {
    std::array<char, 64> text;  // "socket:[" + 20 digits + "]" fits; anything longer is no socket
    const ssize_t length = ::readlinkat(directory, name, text.data(), text.size());
    error = length < 0 ? errno : 0;
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
        return {};
    }
    return {text.data(), static_cast<std::size_t>(length)};
}

// A link the reader may not follow: the whole table is closed to it.
bool refusesReader(int error) {
    return error == EACCES || error == EPERM;
}

std::string readSmallFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    std::string content;
    std::array<char, 4096> chunk;
    ssize_t count = 0;
    while ((count = ::read(descriptor, chunk.data(), chunk.size())) > 0 || (count < 0 && errno == EINTR)) {
        content.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    ::close(descriptor);
    return content;
}

void appendProcessIds(std::string_view text, std::vector<std::int32_t>& processIds) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        std::int32_t processId = 0;
        const auto [next, error] = std::from_chars(text.data(), text.data() + end, processId);
        if (error == std::errc() && next == text.data() + end && processId > 0) {
            processIds.push_back(processId);
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

}  // namespace

bool linkNamesSocket(const std::string& linkText, std::uint64_t inode) {
    return linkText == fmt::format("socket:[{}]", inode);
}

SocketSearch findSocketInProcess(std::int32_t processId, std::uint64_t inode) {
    const Directory table(::opendir(fmt::format("/proc/{}/fd", processId).c_str()));
    if (!table) {
        return {false, errno};
    }
    const int tableDescriptor = ::dirfd(table.get());
    while (const dirent* entry = ::readdir(table.get())) {
        if (!isNumber(entry->d_name)) {
            continue;
        }
        int error = 0;
        if (linkNamesSocket(readLinkAt(tableDescriptor, entry->d_name, error), inode)) {
            return {true, 0};
        }
        if (refusesReader(error)) {
            return {false, error};
        }
    }
    return {false, 0};
}

std::vector<std::int32_t> childProcessIds(std::int32_t processId) {
    std::vector<std::int32_t> children;
    const std::string tasks = fmt::format("/proc/{}/task", processId);
    const Directory threads(::opendir(tasks.c_str()));
    if (!threads) {
        return children;
    }
    while (const dirent* entry = ::readdir(threads.get())) {
        if (isNumber(entry->d_name)) {
            appendProcessIds(readSmallFile(fmt::format("{}/{}/children", tasks, entry->d_name)), children);
        }
    }
    return children;
}

}  // namespace platform
