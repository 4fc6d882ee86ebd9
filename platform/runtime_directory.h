// The service's runtime directory, held open from the start: its files are reached through it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_handle.h"

namespace platform {

// Who is to own the runtime directory: the service's user and its group.
struct DirectoryOwner {
    std::uint32_t userId = 0;
    std::uint32_t groupId = 0;
};

// A small regular file read from the runtime directory, with its owner and mode.
struct HeldFile {
    std::string contents;
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;  // permission bits
};

// The runtime directory, opened once at start after a walk from "/" found that no one but
// root can change the way to it, and checked on the descriptor held: the service's user owns
// it and no one else may use it (mode 0700). Every entry in it is then reached relative to that
// descriptor, never by its path, and never through a symbolic link: a directory renamed or
// replaced under the path afterwards changes nothing the service reads or writes. Entries
// are single names ("tunnel"), never paths.
class RuntimeDirectory {
public:
    // Holds the directory at the absolute path, making it (mode 0700, given to the owner) when
    // it is missing. An existing directory of root's that no one else may use is given to the
    // owner; one that is already the owner's is used as it is; anything else is refused, a
    // directory just made included. An empty text and `held` set when done, otherwise why
    // not.
    static std::string hold(const std::string& path, const DirectoryOwner& owner,
                            std::optional<RuntimeDirectory>& held);

    int fd() const { return directory_.descriptor(); }
    const std::string& path() const { return path_; }
    // The service's user, who owns the directory.
    std::uint32_t ownerId() const { return ownerId_; }

    // A path that leads to the entry through the held descriptor
    // ("/proc/self/fd/<n>/<name>"), for calls that take nothing but a path, such as binding a
    // Unix socket. The kernel resolves it through the descriptor, whatever the directory's
    // name now leads to.
    std::string entryPathThroughDescriptor(std::string_view name) const;

    // Replaces the entry with `contents` in one step: they go into a new file created
    // exclusively (mode 0600) in the directory, which is then renamed over the entry. A
    // symbolic link there is replaced, never followed. Throws std::system_error.
    void replaceFile(std::string_view name, std::string_view contents) const;

    // The entry when it is a regular file of at most `limit` bytes, read without following a
    // symbolic link; none when it is missing, not such a file, larger, or unreadable.
    std::optional<HeldFile> readSmallFile(std::string_view name, std::size_t limit) const;

    // Removes the entry (a symbolic link itself, never its target); false when there was none
    // or it could not be removed.
    bool removeFile(std::string_view name) const;

private:
    RuntimeDirectory(FileHandle directory, std::string path, std::uint32_t ownerId)
        : directory_(std::move(directory)), path_(std::move(path)), ownerId_(ownerId) {}

    FileHandle directory_;
    std::string path_;
    std::uint32_t ownerId_ = 0;
};

}  // namespace platform
