// The runtime directory: walked to from "/", made or taken, checked on its descriptor, then held.
#include "platform/runtime_directory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/root_only_path.h"

namespace platform {

namespace {

FileHandle openEntryDirectory(const FileHandle& parent, const std::string& name) {
    return FileHandle(
        ::openat(parent.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Why root alone cannot change the way to the directory; empty when root alone can.
std::string refusalOfWay(const std::string& path, const PathOwnership& way) {
    switch (way.verdict) {
        case PathOwnership::Verdict::rootAlone:
            return "";
        case PathOwnership::Verdict::othersMayWrite:
            return fmt::format(
                "{} refused: {} can be changed by others than root (owner uid {}, mode {:04o})", path,
                way.entry, way.owner, way.mode);
        case PathOwnership::Verdict::unreadable:
            return fmt::format("{} refused: {} cannot be examined", path, way.entry);
    }
    return path + " refused";
}

// Makes the directory's entry when there is none; opens it, never through a link. Tells
// whether it was made here.
std::string makeOrOpen(const FileHandle& parent, const std::string& name, const std::string& path,
                       FileHandle& directory, bool& made) {
    directory = openEntryDirectory(parent, name);
    if (!directory.isOpen() && errno == ENOENT) {
        if (::mkdirat(parent.descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make " + path + ": " + errorText(errno);
        }
        made = errno != EEXIST;
        directory = openEntryDirectory(parent, name);
    }
    if (!directory.isOpen()) {
        return errno == ENOTDIR || errno == ELOOP ? path + " is not a directory"
                                                  : "cannot open " + path + ": " + errorText(errno);
    }
    return "";
}

// A directory just made, or root's that no one else may use, becomes the owner's: what lies
// in it can only have been put there by root.
std::string handOver(const FileHandle& directory, const std::string& path, const DirectoryOwner& owner,
                     bool made) {
    struct stat status {};
    if (::fstat(directory.descriptor(), &status) != 0) {
        return "cannot examine " + path + ": " + errorText(errno);
    }
    const bool rootsAlone = status.st_uid == 0 && (status.st_mode & 077) == 0;
    if (status.st_uid != owner.userId && (made || rootsAlone) &&
        ::fchown(directory.descriptor(), owner.userId, owner.groupId) != 0) {
        return "cannot give " + path + " to its owner: " + errorText(errno);
    }
    // mkdir's mode passed the umask.
    if (made && ::fchmod(directory.descriptor(), 0700) != 0) {
        return "cannot use " + path + " as a private directory: " + errorText(errno);
    }
    return "";
}

// Whether the directory held is the owner's and closed to everyone else, as the descriptor
// shows it now.
std::string refusalOfDirectory(const FileHandle& directory, const std::string& path,
                               const DirectoryOwner& owner) {
    struct stat status {};
    if (::fstat(directory.descriptor(), &status) != 0) {
        return "cannot examine " + path + ": " + errorText(errno);
    }
    if (status.st_uid != owner.userId) {
        return fmt::format("{} belongs to user {}, not {}", path, status.st_uid, owner.userId);
    }
    if ((status.st_mode & 07777) != 0700) {
        return fmt::format("{}: its mode {:04o} is not 0700 (its owner's alone)", path,
                           status.st_mode & 07777);
    }
    return "";
}

}  // namespace

std::string RuntimeDirectory::hold(const std::string& path, const DirectoryOwner& owner,
                                   std::optional<RuntimeDirectory>& held) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();  // "/run/q/" names /run/q
    }
    const std::string name = normal.filename().string();
    if (!normal.is_absolute() || name.empty() || name == "." || name == "..") {
        return path + " is not the absolute path of a directory";
    }
    // The parent is passed through, its sticky bit counting: an entry of /tmp is safe when its
    // owner is the service's user, which the checks below require.
    FileHandle parent;
    if (std::string refusal =
            refusalOfWay(path, openRootOnlyDirectory(normal.parent_path().string(), parent));
        !refusal.empty()) {
        return refusal;
    }
    FileHandle directory;
    bool made = false;
    std::string refusal = makeOrOpen(parent, name, path, directory, made);
    if (refusal.empty()) {
        refusal = handOver(directory, path, owner, made);
    }
    if (refusal.empty()) {
        refusal = refusalOfDirectory(directory, path, owner);
    }
    if (!refusal.empty()) {
        return refusal;
    }
    held.emplace(RuntimeDirectory(std::move(directory), normal.string(), owner.userId));
    return "";
}

std::string RuntimeDirectory::entryPathThroughDescriptor(std::string_view name) const {
    return fmt::format("/proc/self/fd/{}/{}", fd(), name);
}

void RuntimeDirectory::replaceFile(std::string_view name, std::string_view contents) const {
    replaceFileAt(fd(), std::string(name), contents);
}

std::optional<HeldFile> RuntimeDirectory::readSmallFile(std::string_view name, std::size_t limit) const {
    FileOwnership ownership;
    auto contents = readSmallFileAt(fd(), std::string(name), limit, &ownership);
    if (!contents) {
        return std::nullopt;
    }
    return HeldFile{std::move(*contents), ownership.owner, ownership.mode};
}

bool RuntimeDirectory::removeFile(std::string_view name) const {
    return removeFileAt(fd(), std::string(name));
}

}  // namespace platform
