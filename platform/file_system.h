// What the service asks of the file system: existence, absolute paths, its private directory, atomic
// replacement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether the path names an existing entry, following symbolic links; when it does,
// `isDirectory` (if given) tells whether that entry is a directory. A path that cannot
// be examined counts as missing.
bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);

// The path made absolute against the current working directory (unchanged when it is
// absolute already); none when the working directory cannot be told.
std::optional<std::string> absolutePath(const std::string& path);

// Who is to own a private directory: a user id and its group id.
struct DirectoryOwner {
    std::uint32_t userId = 0;
    std::uint32_t groupId = 0;
};

// Makes the directory (its parent must exist) unless it is there, and gives it mode 0700 and,
// when given, the owner (which takes root). A symbolic link in its place is refused. An empty
// text when done, otherwise why not.
std::string makePrivateDirectory(const std::string& path, const std::optional<DirectoryOwner>& owner = std::nullopt);

// Replaces the file at `path` with `contents` in one step: the contents go into a new
// file created exclusively (mode 0600) beside it, which is then renamed over the path.
// A symbolic link at the path is replaced, never followed. Throws std::system_error.
void replaceFileAtomically(const std::string& path, std::string_view contents);

}  // namespace platform
