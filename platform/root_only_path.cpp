// Walks a path link by link and directory by directory, checking the owner and mode of each.
#include "platform/root_only_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

std::string parentOf(const std::string& directory) {
    const auto slash = directory.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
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

// Checks one entry; none when it is root's alone.
std::optional<PathOwnership> checkEntry(const std::string& entry, bool passedThrough, struct stat& status) {
    if (::lstat(entry.c_str(), &status) != 0) {
        return found(PathOwnership::Verdict::unreadable, entry);
    }
    if (openToOthers(status, passedThrough)) {
        return found(PathOwnership::Verdict::othersMayWrite, entry, &status);
    }
    return std::nullopt;
}

}  // namespace

PathOwnership whoCanChange(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return found(PathOwnership::Verdict::unreadable, path);
    }
    std::vector<std::string> pending;
    pushComponents(path, pending);
    std::string current = "/";  // resolved so far: no link in it, every entry in it checked
    struct stat status {};
    if (auto problem = checkEntry(current, true, status)) {
        return *problem;
    }
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            current = parentOf(current);
            continue;
        }
        const std::string next = joined(current, name);
        if (auto problem = checkEntry(next, true, status)) {
            return *problem;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096) + 1,
                               '\0');
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || ++links > kMostLinks) {
                return found(PathOwnership::Verdict::unreadable, next);
            }
            target.resize(static_cast<std::size_t>(length));
            if (target.front() == '/') {
                current.assign(1, '/');
            }
            pushComponents(target, pending);
            continue;
        }
        if (!pending.empty() && !S_ISDIR(status.st_mode)) {
            return found(PathOwnership::Verdict::unreadable, next);
        }
        current = next;
    }
    // Where the path ends, the sticky bit excuses nothing: others could add entries there.
    if (auto problem = checkEntry(current, false, status)) {
        return *problem;
    }
    return {};
}

}  // namespace platform
