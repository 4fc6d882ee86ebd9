// Walks a path link by link and directory by directory, one descriptor at a time, checking the
// owner and mode of each.
#include "platform/root_only_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Beyond this many links the kernel gives up too (ELOOP).
constexpr int kMostLinks = 40;

// The names of a path from its end to its start, so that the next one is at the back.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string joined(const std::string& directory, const std::string& name) {
    std::string path = directory;
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

bool openToOthers(const struct stat& status, bool passedThrough) {
    if (status.st_uid != 0) {
        return true;
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool stickyDirectory = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    return othersWrite && !S_ISLNK(status.st_mode) && !(passedThrough && stickyDirectory);
}

PathOwnership found(PathOwnership::Verdict verdict, const std::string& entry,
                    const struct stat* status = nullptr) {
    PathOwnership result{verdict, entry, 0, 0};
    if (status != nullptr) {
        result.owner = status->st_uid;
        result.mode = status->st_mode & 07777;
    }
    return result;
}

// One entry opened on the way, without following it, and the path that led to it.
struct Entry {
    FileHandle handle;
    std::string path;
};

// Opens and checks one entry; none when it is root's alone (its status is then in `status`).
std::optional<PathOwnership> openEntry(int directory, const std::string& name, Entry& entry,
                                       struct stat& status, bool passedThrough) {
    entry.handle = FileHandle(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.handle.isOpen() || ::fstat(entry.handle.descriptor(), &status) != 0) {
        return found(PathOwnership::Verdict::unreadable, entry.path);
    }
    if (openToOthers(status, passedThrough)) {
        return found(PathOwnership::Verdict::othersMayWrite, entry.path, &status);
    }
    return std::nullopt;
}

std::optional<std::string> linkTarget(const Entry& link, const struct stat& status) {
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlinkat(link.handle.descriptor(), "", target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Resolves the path as the kernel does, every entry opened relative to the directory before
// it, so that no rename on the way can slip another entry in between a check and the next
// step. Every entry passed through is checked; the one at the end is left open in `end` for
// the caller to judge (its status in `endStatus`).
std::optional<PathOwnership> walk(const std::string& path, Entry& end, struct stat& endStatus) {
    if (path.empty() || path.front() != '/') {
        return found(PathOwnership::Verdict::unreadable, path);
    }
    std::vector<Entry> directories;  // resolved so far: no link in them, each one checked
    directories.push_back({FileHandle(), std::string(1, '/')});
    if (auto problem = openEntry(AT_FDCWD, "/", directories[0], endStatus, true)) {
        return problem;
    }
    std::vector<std::string> pending;
    pushComponents(path, pending);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "." || (name == ".." && directories.size() == 1)) {
            continue;
        }
        if (name == "..") {
            directories.pop_back();
            continue;
        }
        Entry next{FileHandle(), joined(directories.back().path, name)};
        if (auto problem = openEntry(directories.back().handle.descriptor(), name, next, endStatus, true)) {
            return problem;
        }
        if (S_ISLNK(endStatus.st_mode)) {
            const auto target = linkTarget(next, endStatus);
            if (!target || ++links > kMostLinks) {
                return found(PathOwnership::Verdict::unreadable, next.path);
            }
            if (target->front() == '/') {
                directories.resize(1);
            }
            pushComponents(*target, pending);
            continue;
        }
        if (S_ISDIR(endStatus.st_mode)) {
            directories.push_back(std::move(next));
        } else if (!pending.empty()) {
            return found(PathOwnership::Verdict::unreadable, next.path);
        } else {
            end = std::move(next);
            return std::nullopt;
        }
    }
    end = std::move(directories.back());
    if (::fstat(end.handle.descriptor(), &endStatus) != 0) {
        return found(PathOwnership::Verdict::unreadable, end.path);
    }
    return std::nullopt;
}

}  // namespace

PathOwnership whoCanChange(const std::string& path) {
    Entry end;
    struct stat status {};
    if (auto problem = walk(path, end, status)) {
        return *problem;
    }
    // Where the path ends, the sticky bit excuses nothing: others could add entries there.
    if (openToOthers(status, false)) {
        return found(PathOwnership::Verdict::othersMayWrite, end.path, &status);
    }
    return {};
}

PathOwnership openRootOnlyDirectory(const std::string& path, FileHandle& directory) {
    Entry end;
    struct stat status {};
    if (auto problem = walk(path, end, status)) {
        return *problem;
    }
    if (!S_ISDIR(status.st_mode)) {
        return found(PathOwnership::Verdict::unreadable, end.path);
    }
    directory = std::move(end.handle);
    return {};
}

}  // namespace platform
